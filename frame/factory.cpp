#include "frame/factory.h"

#include <memory>

#include "appliers/bayesnet_applier.h"
#include "appliers/dectree_applier.h"
#include "appliers/divcluster_applier.h"
#include "appliers/glm_applier.h"
#include "appliers/kmeans_applier.h"
#include "appliers/knn_applier.h"
#include "appliers/lineregression_applier.h"
#include "appliers/naivebayes_applier.h"
#include "appliers/pca_applier.h"
#include "appliers/regtree_applier.h"
#include "appliers/timeseries_applier.h"
#include "appliers/twostep_applier.h"
#include "builders/bayesnet_builder.h"
#include "builders/dectree_builder.h"
#include "builders/divcluster_builder.h"
#include "builders/glm_builder.h"
#include "builders/kmeans_builder.h"
#include "builders/knn_builder.h"
#include "builders/lineregression_builder.h"
#include "builders/naivebayes_builder.h"
#include "builders/pca_builder.h"
#include "builders/regtree_builder.h"
#include "builders/timeseries_builder.h"
#include "builders/twostep_builder.h"
#include "management/interactor_peer.h"

namespace {

using Creator = CorvanePeer* (*)(QXContext*, QXHost*);

struct Entry {
    const char* name;
    Creator create;  // null while the component is not offered
};

// The component names in the order in which they are compared.
const Entry kComponents[] = {
    {"interactor", [](QXContext* c, QXHost*) -> CorvanePeer* { return new InteractorPeer(c); }},
    {"dectreebuilder",
     [](QXContext* c, QXHost* h) -> CorvanePeer* { return new DectreeBuilderPeer(c, h); }},
    {"dectreeapplier",
     [](QXContext* c, QXHost* h) -> CorvanePeer* { return new DectreeApplierPeer(c, h); }},
    {"kmeansbuilder",
     [](QXContext* c, QXHost* h) -> CorvanePeer* {
         auto* builder = new KMeansBuilderPeer(c, h);
         builder->skipTargetCheck = true;
         return builder;
     }},
    {"kmeansapplier",
     [](QXContext* c, QXHost* h) -> CorvanePeer* { return new KMeansApplierPeer(c, h); }},
    {"twostepbuilder",
     [](QXContext* c, QXHost* h) -> CorvanePeer* {
         auto* builder = new TwostepBuilderPeer(c, h);
         builder->skipTargetCheck = true;
         return builder;
     }},
    {"twostepapplier",
     [](QXContext* c, QXHost* h) -> CorvanePeer* { return new TwostepApplierPeer(c, h); }},
    {"naivebayesbuilder",
     [](QXContext* c, QXHost* h) -> CorvanePeer* { return new NaivebayesBuilderPeer(c, h); }},
    {"naivebayesapplier",
     [](QXContext* c, QXHost* h) -> CorvanePeer* { return new NaivebayesApplierPeer(c, h); }},
    {"bayesnetbuilder",
     [](QXContext* c, QXHost* h) -> CorvanePeer* {
         auto* builder = new BayesnetBuilderPeer(c, h);
         builder->skipTargetCheck = true;
         builder->skipIdField = true;
         return builder;
     }},
    {"bayesnetapplier",
     [](QXContext* c, QXHost* h) -> CorvanePeer* { return new BayesnetApplierPeer(c, h); }},
    {"regtreebuilder",
     [](QXContext* c, QXHost* h) -> CorvanePeer* { return new RegtreeBuilderPeer(c, h); }},
    {"regtreeapplier",
     [](QXContext* c, QXHost* h) -> CorvanePeer* { return new RegtreeApplierPeer(c, h); }},
    {"lineregressionbuilder",
     [](QXContext* c, QXHost* h) -> CorvanePeer* { return new LineregressionBuilderPeer(c, h); }},
    {"lineregressionapplier",
     [](QXContext* c, QXHost* h) -> CorvanePeer* { return new LineregressionApplierPeer(c, h); }},
    {"pcabuilder",
     [](QXContext* c, QXHost* h) -> CorvanePeer* {
         auto* builder = new PCABuilderPeer(c, h);
         builder->skipTargetCheck = true;
         return builder;
     }},
    {"pcaapplier",
     [](QXContext* c, QXHost* h) -> CorvanePeer* { return new PCAApplierPeer(c, h); }},
    {"knnbuilder",
     [](QXContext* c, QXHost* h) -> CorvanePeer* { return new KNNBuilderPeer(c, h); }},
    {"knnapplier",
     [](QXContext* c, QXHost* h) -> CorvanePeer* { return new KNNApplierPeer(c, h); }},
    {"divclusterbuilder",
     [](QXContext* c, QXHost* h) -> CorvanePeer* {
         auto* builder = new DivClusterBuilderPeer(c, h);
         builder->skipTargetCheck = true;
         return builder;
     }},
    {"divclusterapplier",
     [](QXContext* c, QXHost* h) -> CorvanePeer* { return new DivClusterApplierPeer(c, h); }},
    {"glmbuilder",
     [](QXContext* c, QXHost* h) -> CorvanePeer* { return new GLMBuilderPeer(c, h); }},
    {"glmapplier",
     [](QXContext* c, QXHost* h) -> CorvanePeer* { return new GLMApplierPeer(c, h); }},
    // The time-series pair takes the host interface of qx_initialise itself.
    {"timeseriesbuilder",
     [](QXContext* c, QXHost*) -> CorvanePeer* { return new TimeseriesBuilderPeer(c); }},
    {"timeseriesapplier",
     [](QXContext* c, QXHost*) -> CorvanePeer* { return new TimeseriesApplierPeer(c); }},
};

}  // namespace

CorvanePeer* CreateComponent(const std::string& name, QXContext* context, QXHost* host) {
    for (const Entry& entry : kComponents) {
        if (name == entry.name) {
            return entry.create != nullptr ? entry.create(context, host) : nullptr;
        }
    }
    return nullptr;
}
