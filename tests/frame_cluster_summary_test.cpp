// The clustering builders' summary text: shares, ratio and cluster lines in their formats, the
// NULL forms, and numbers that ignore the process locale.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "frame/cluster_summary.h"

// The summary text: shares, ratio and cluster lines in their formats; the NULL forms.
TEST(ClusterSummaryText, Formats) {
    // A locale with a decimal comma changes nothing (when the system has one).
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(clustering::SummaryText(10, 30, 60, {{1, 10, 0.5}, {2, 20, 1.25}, {3, 30, 2}}),
              "Summary Statistics\nSize of the Smallest Cluster\t\t10(16.7%)\n"
              "Size of the Largest Cluster\t\t30(50.0%)\n"
              "Ratio of Sizes (Largest to Smallest)\t3.0\n\n"
              "Clustering Summary\nCluster ID\t# of Records\tMean Distance"
              "\nCluster 1\t10\t\t0.500000\nCluster 2\t20\t\t1.250000\nCluster 3\t30\t\t2.000000");
    EXPECT_EQ(clustering::SummaryText(0, 4, 4, {}),
              "Summary Statistics\nSize of the Smallest Cluster\t\t0(0.0%)\n"
              "Size of the Largest Cluster\t\t4(100.0%)\n"
              "Ratio of Sizes (Largest to Smallest)\tNULL\n\n"
              "Clustering Summary\nCluster ID\t# of Records\tMean Distance");
    EXPECT_EQ(clustering::SummaryText(0, 0, 0, {}),
              "Summary Statistics\nSize of the Smallest Cluster\t\tNULL\n"
              "Size of the Largest Cluster\t\tNULL\n"
              "Ratio of Sizes (Largest to Smallest)\tNULL\n\n"
              "Clustering Summary\nCluster ID\t# of Records\tMean Distance");
    std::setlocale(LC_NUMERIC, previous.c_str());
}
