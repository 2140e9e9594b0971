// Setting keys read by the components. Several algorithms have a constant of
// their own for the same key text; such constants are interchangeable.
#pragma once

#include <string>
#include <vector>

namespace SettingKeys {

// Shared by the bases and most components.
extern const std::string DBDescriptor;
// These are declarations only. With extern, the files that include this header share one object
// per key, which is what lets All hand out addresses that equal the address of the constant used
// elsewhere.
extern const std::string moveDatatoConnection;
extern const std::string IDField;
extern const std::string InputFieldList;
extern const std::string TargetField;
// A parameter or local variable called tableName hides this constant even where the namespace is
// opened with a using directive; SettingKeys::tableName still reaches it.
extern const std::string tableName;
extern const std::string replaceExisting;
extern const std::string ExtendDataModel;
extern const std::string TargetStorage;
extern const std::string IDStorage;
extern const std::string ScoringGroup;

// Decision-tree builder (and applier).
extern const std::string DT_eval;
// Constants with equal text are still separate objects. Compare them by value: DT_maxdepth ==
// RT_maxdepth holds, while their addresses differ.
extern const std::string DT_maxdepth;
extern const std::string DT_minimprove;
extern const std::string DT_minsplit;
extern const std::string DT_pruningMeasure;
extern const std::string DT_pruningMethod;
extern const std::string DT_pruningPercentage;
extern const std::string DT_pruningSeed;
extern const std::string DT_valTable;
extern const std::string DT_weights;
extern const std::string DT_WeightField;
extern const std::string DT_computeAssignedClassProbabilities;
extern const std::string DT_statistics;
extern const std::string DT_valuesN;
// The text is also used by the KM_, TS2_, RT_ and KNNB_ constants with this ending, so renaming
// the key means changing five definitions.
extern const std::string DT_replicateResult;
extern const std::string DT_useDeterministicData;

// K-means builder.
extern const std::string KM_distanceMeasure;
// A std::string is not a constant expression here, so these keys cannot be case labels or template
// arguments; code that chooses by key needs comparisons or a map.
extern const std::string KM_numClusters;
extern const std::string KM_maxIterations;
extern const std::string KM_statistics;
extern const std::string KM_valuesN;
extern const std::string KM_replicateResult;
extern const std::string KM_randomSeed;

// Two-step builder.
extern const std::string TS2_distanceMeasure;
extern const std::string TS2_selectClusterNumberMethod;
// Easily confused with TS2_numClusters, which is a different key and not a shorter spelling of
// this one.
extern const std::string TS2_maxNumClusters;
extern const std::string TS2_numClusters;
extern const std::string TS2_statistics;
extern const std::string TS2_valuesN;
extern const std::string TS2_replicateResult;
extern const std::string TS2_randomSeed;

// Bayesian network.
extern const std::string BN_baseidx;
extern const std::string BN_samplesize;
extern const std::string BN_additionalInfo;
extern const std::string BN_prediction;

// Naive Bayes applier.
extern const std::string NB_computeAssignedClassProbabilities;
// Found in this group only, so no other constant can replace it.
extern const std::string NB_mestimation;

// Divisive clustering.
extern const std::string DC_maxdepth;
extern const std::string DC_minsplit;
extern const std::string DC_level;
extern const std::string DC_splitMeasure;

// Regression-tree builder.
extern const std::string RT_maxdepth;
extern const std::string RT_minimprove;
extern const std::string RT_minsplit;
extern const std::string RT_pruningMeasure;
extern const std::string RT_pruningMethod;
extern const std::string RT_pruningPercentage;
extern const std::string RT_pruningSeed;
// The DT_ group has no key with this text; its similar-looking DT_valTable holds "valTable".
extern const std::string RT_pruningTable;
extern const std::string RT_computeVariance;
extern const std::string RT_statistics;
extern const std::string RT_valuesN;
extern const std::string RT_replicateResult;

// Linear-regression builder.
extern const std::string LR_nominalCols;
extern const std::string LR_useSVDSolver;
// The GLM_ group spells its own key "intercept", so code serving both groups has to pick the
// constant by component.
extern const std::string LR_includeIntercept;
extern const std::string LR_calculateDiagnostics;

// Principal components.
extern const std::string PCA_pcNumber;
extern const std::string PCA_centerData;
extern const std::string PCA_scaleData;
extern const std::string PCA_forceEigensolve;
extern const std::string PCA_PrincipalFieldNameHeader;

// K-nearest-neighbours applier.
extern const std::string KNN_distanceMeasure;
extern const std::string KNN_numNN;
extern const std::string KNN_standardizedMeasure;
extern const std::string KNN_useCoresets;
// Shares its text with DT_weights, while the DT_WeightField key has no counterpart in this group.
extern const std::string KNN_weights;

// K-nearest-neighbours builder.
extern const std::string KNNB_randomSeed;
extern const std::string KNNB_maxSize;
extern const std::string KNNB_replicateResult;

// Generalized linear model.
extern const std::string GLM_ObjectWeightField;
extern const std::string GLM_TrialsField;
// The text is "maxit"; KM_maxIterations holds "maxIterations", and the two do not match each
// other.
extern const std::string GLM_maxit;
extern const std::string GLM_eps;
extern const std::string GLM_tol;
extern const std::string GLM_intercept;
extern const std::string GLM_interaction;
extern const std::string GLM_dist_family;
extern const std::string GLM_dist_nbin_params;
extern const std::string GLM_link_func;
extern const std::string GLM_link_params;
extern const std::string GLM_dist_poi_bin_param_specify_type;
extern const std::string GLM_dist_poi_bin_param_value;

// Connection data inside "DBDescriptor".
extern const std::string catalogName;
extern const std::string connectionAttributes;
extern const std::string connectionType;
extern const std::string datasourceName;
// Holds the key's name, so the constant itself is harmless to print; the value stored under that
// key is another matter.
extern const std::string password;
extern const std::string passwordNeeded;
extern const std::string userName;

// Time-series builder.
extern const std::string TS_algorithmName;
extern const std::string TS_ByField;
extern const std::string TS_TimeField;
extern const std::string TS_arimaSet;
extern const std::string TS_timeRange;
extern const std::string TS_advancedSet;
extern const std::string TS_useforecastMethod;
// The letters before "Name" return before "Value" further down, from TS_pValue to TS_sqValue, in
// the same order. A pair added to one run needs its partner in the other.
extern const std::string TS_pName;
extern const std::string TS_dName;
extern const std::string TS_qName;
extern const std::string TS_spName;
extern const std::string TS_sdName;
extern const std::string TS_sqName;
extern const std::string TS_pValue;
extern const std::string TS_dValue;
extern const std::string TS_qValue;
extern const std::string TS_spValue;
extern const std::string TS_sdValue;
extern const std::string TS_sqValue;
extern const std::string TS_trendName;
extern const std::string TS_seasonalityName;
extern const std::string TS_interpolationMethod;
// Mind the near twins: TS_ParsedForecast and TS_ParsedForFields start with the same nine
// characters as this key.
extern const std::string TS_ParsedForFrom;
extern const std::string TS_ParsedForTo;
extern const std::string TS_Period;
extern const std::string TS_unitName;
extern const std::string TS_ParsedForecast;
extern const std::string TS_ParsedForFields;

// Time-series applier.
extern const std::string TSA_includeHistorical;
extern const std::string TSA_includeInterpolated;
extern const std::string TSA_TimeStorage;
// Last entry of the list as well. The strings are constructed during static initialisation, in no
// fixed order relative to other source files, so a global object elsewhere must not read these
// texts in its constructor.
extern const std::string TSA_ByStorage;

// Every constant, in order.
const std::vector<const std::string*>& All();

}  // namespace SettingKeys
