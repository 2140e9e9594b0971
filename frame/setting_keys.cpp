/*
 * Defines the key texts, one std::string object per constant, and gathers their addresses in one
 * list. The header has to be included before the definitions: a const object at namespace scope
 * has internal linkage unless an earlier declaration makes it extern, so without it other files
 * could not link to these constants. The strings are built during static initialisation, the list
 * on the first call of All. A new key takes three edits: the declaration in the header, the
 * definition here and an entry in the list; the compiler does not notice a forgotten entry.
 */
#include "frame/setting_keys.h"

namespace SettingKeys {

// Shared by the bases and most components.
const std::string DBDescriptor = "DBDescriptor";
// The lower-case "to" is part of the key text. Comparing std::string is case-sensitive, so
// "moveDataToConnection" would be another key.
const std::string moveDatatoConnection = "moveDatatoConnection";
const std::string IDField = "IDField";
const std::string InputFieldList = "InputFieldList";
const std::string TargetField = "TargetField";
const std::string tableName = "tableName";
const std::string replaceExisting = "replaceExisting";
const std::string ExtendDataModel = "ExtendDataModel";
const std::string TargetStorage = "TargetStorage";
const std::string IDStorage = "IDStorage";
const std::string ScoringGroup = "ScoringGroup";
// Decision-tree builder (and applier).
const std::string DT_eval = "eval";
// The prefix up to the first underscore names the section and is not part of the key: DT_maxdepth,
// DC_maxdepth and RT_maxdepth hold the same text "maxdepth".
const std::string DT_maxdepth = "maxdepth";
const std::string DT_minimprove = "minimprove";
const std::string DT_minsplit = "minsplit";
// This text and the three after it occur again in the RT_ group. Changing one of them without its
// twin would leave the two groups with different keys.
const std::string DT_pruningMeasure = "pruningMeasure";
const std::string DT_pruningMethod = "pruningMethod";
const std::string DT_pruningPercentage = "pruningPercentage";
const std::string DT_pruningSeed = "pruningSeed";
// Differs from RT_pruningTable in its text, so unlike the four pruning keys above, neither
// constant can stand in for the other.
const std::string DT_valTable = "valTable";
const std::string DT_weights = "weights";
// A key apart from "weights" just above, and also from GLM_ObjectWeightField, whose text is
// "ObjectWeightField".
const std::string DT_WeightField = "WeightField";
const std::string DT_computeAssignedClassProbabilities = "computeAssignedClassProbabilities";
// "statistics" and "valuesN" are repeated for the KM_, TS2_ and RT_ groups, so a search for the
// text finds four constants each.
const std::string DT_statistics = "statistics";
const std::string DT_valuesN = "valuesN";
const std::string DT_replicateResult = "replicateResult";
const std::string DT_useDeterministicData = "useDeterministicData";
// K-means builder.
const std::string KM_distanceMeasure = "distanceMeasure";
const std::string KM_numClusters = "numClusters";
const std::string KM_maxIterations = "maxIterations";
const std::string KM_statistics = "statistics";
const std::string KM_valuesN = "valuesN";
const std::string KM_replicateResult = "replicateResult";
// The same text as TS2_randomSeed and KNNB_randomSeed. The two tree groups have "pruningSeed"
// instead.
const std::string KM_randomSeed = "randomSeed";
// Two-step builder.
const std::string TS2_distanceMeasure = "distanceMeasure";
const std::string TS2_selectClusterNumberMethod = "selectClusterNumberMethod";
// Separate from "numClusters" on the next line; only that one has a twin in the KM_ group.
const std::string TS2_maxNumClusters = "maxNumClusters";
const std::string TS2_numClusters = "numClusters";
const std::string TS2_statistics = "statistics";
const std::string TS2_valuesN = "valuesN";
const std::string TS2_replicateResult = "replicateResult";
const std::string TS2_randomSeed = "randomSeed";
// Bayesian network.
const std::string BN_baseidx = "baseidx";
const std::string BN_samplesize = "samplesize";
const std::string BN_additionalInfo = "additionalInfo";
const std::string BN_prediction = "prediction";
// Naive Bayes applier.
const std::string NB_computeAssignedClassProbabilities = "computeAssignedClassProbabilities";
// Has no twin in another group, whereas the key before it shares its text with the DT_ constant of
// the same ending.
const std::string NB_mestimation = "mestimation";
// Divisive clustering.
const std::string DC_maxdepth = "maxdepth";
const std::string DC_minsplit = "minsplit";
const std::string DC_level = "level";
const std::string DC_splitMeasure = "splitMeasure";
// Regression-tree builder.
const std::string RT_maxdepth = "maxdepth";
const std::string RT_minimprove = "minimprove";
const std::string RT_minsplit = "minsplit";
const std::string RT_pruningMeasure = "pruningMeasure";
const std::string RT_pruningMethod = "pruningMethod";
const std::string RT_pruningPercentage = "pruningPercentage";
const std::string RT_pruningSeed = "pruningSeed";
const std::string RT_pruningTable = "pruningTable";
const std::string RT_computeVariance = "computeVariance";
const std::string RT_statistics = "statistics";
const std::string RT_valuesN = "valuesN";
const std::string RT_replicateResult = "replicateResult";
// Linear-regression builder.
const std::string LR_nominalCols = "nominalCols";
const std::string LR_useSVDSolver = "useSVDSolver";
// Not interchangeable with GLM_intercept, whose text is just "intercept".
const std::string LR_includeIntercept = "includeIntercept";
const std::string LR_calculateDiagnostics = "calculateDiagnostics";
// Principal components.
const std::string PCA_pcNumber = "pcNumber";
const std::string PCA_centerData = "centerData";
const std::string PCA_scaleData = "scaleData";
const std::string PCA_forceEigensolve = "forceEigensolve";
// Begins with a capital, unlike the other four keys of this group.
const std::string PCA_PrincipalFieldNameHeader = "PrincipalFieldNameHeader";
// K-nearest-neighbours applier.
const std::string KNN_distanceMeasure = "distanceMeasure";
const std::string KNN_numNN = "numNN";
const std::string KNN_standardizedMeasure = "standardizedMeasure";
const std::string KNN_useCoresets = "useCoresets";
// Equal to DT_weights. The key text alone therefore does not tell which component a setting was
// written for.
const std::string KNN_weights = "weights";
// K-nearest-neighbours builder.
const std::string KNNB_randomSeed = "randomSeed";
const std::string KNNB_maxSize = "maxSize";
const std::string KNNB_replicateResult = "replicateResult";
// Generalized linear model.
const std::string GLM_ObjectWeightField = "ObjectWeightField";
const std::string GLM_TrialsField = "TrialsField";
const std::string GLM_maxit = "maxit";
const std::string GLM_eps = "eps";
const std::string GLM_tol = "tol";
const std::string GLM_intercept = "intercept";
const std::string GLM_interaction = "interaction";
// Only the leading GLM_ is dropped; the underscores after it belong to the key, which gives
// "dist_family" here.
const std::string GLM_dist_family = "dist_family";
const std::string GLM_dist_nbin_params = "dist_nbin_params";
const std::string GLM_link_func = "link_func";
const std::string GLM_link_params = "link_params";
const std::string GLM_dist_poi_bin_param_specify_type = "dist_poi_bin_param_specify_type";
const std::string GLM_dist_poi_bin_param_value = "dist_poi_bin_param_value";
// Connection data inside "DBDescriptor".
const std::string catalogName = "catalogName";
const std::string connectionAttributes = "connectionAttributes";
const std::string connectionType = "connectionType";
const std::string datasourceName = "datasourceName";
// The name under which the setting is found, not a password itself.
const std::string password = "password";
const std::string passwordNeeded = "passwordNeeded";
const std::string userName = "userName";
// Time-series builder.
const std::string TS_algorithmName = "algorithmName";
const std::string TS_ByField = "ByField";
const std::string TS_TimeField = "TimeField";
const std::string TS_arimaSet = "arimaSet";
const std::string TS_timeRange = "timeRange";
const std::string TS_advancedSet = "advancedSet";
// The "f" after "use" is lower-case in the key as well as in the constant's name.
const std::string TS_useforecastMethod = "useforecastMethod";
// Six keys ending in "Name" are followed by six ending in "Value" in the same order, so each pair
// shares its beginning: "spName" goes with "spValue".
const std::string TS_pName = "pName";
const std::string TS_dName = "dName";
const std::string TS_qName = "qName";
const std::string TS_spName = "spName";
const std::string TS_sdName = "sdName";
const std::string TS_sqName = "sqName";
const std::string TS_pValue = "pValue";
const std::string TS_dValue = "dValue";
const std::string TS_qValue = "qValue";
const std::string TS_spValue = "spValue";
const std::string TS_sdValue = "sdValue";
const std::string TS_sqValue = "sqValue";
const std::string TS_trendName = "trendName";
const std::string TS_seasonalityName = "seasonalityName";
const std::string TS_interpolationMethod = "interpolationMethod";
// Four keys of this group begin with "ParsedFor", "ParsedForecast" among them, so they have to be
// compared whole; a test of the beginning would mix them up.
const std::string TS_ParsedForFrom = "ParsedForFrom";
const std::string TS_ParsedForTo = "ParsedForTo";
const std::string TS_Period = "Period";
const std::string TS_unitName = "unitName";
const std::string TS_ParsedForecast = "ParsedForecast";
const std::string TS_ParsedForFields = "ParsedForFields";
// Time-series applier.
const std::string TSA_includeHistorical = "includeHistorical";
const std::string TSA_includeInterpolated = "includeInterpolated";
// Follows the spelling of "TargetStorage" and "IDStorage" in the shared group but is a key of its
// own, as is "ByStorage".
const std::string TSA_TimeStorage = "TimeStorage";
const std::string TSA_ByStorage = "ByStorage";

// Gives the constants in the order of their definitions: DBDescriptor is at index 0, ScoringGroup
// at 10 and DT_eval at 11, so an entry put in the middle moves the later ones. Entries are
// distinct objects but not distinct texts; "replicateResult", for example, comes up five times. A
// caller that wants each key once has to remove duplicates by text, not by pointer.
const std::vector<const std::string*>& All() {
    // Built once, on the first call, and since C++11 concurrent first calls wait for that. It
    // holds addresses, which are valid even before the strings are constructed; reading the texts
    // through them has to wait until this file's static initialisation has run.
    static const std::vector<const std::string*> all = {
        &DBDescriptor,
        &moveDatatoConnection,
        &IDField,
        &InputFieldList,
        &TargetField,
        &tableName,
        &replaceExisting,
        &ExtendDataModel,
        &TargetStorage,
        &IDStorage,
        &ScoringGroup,
        &DT_eval,
        &DT_maxdepth,
        &DT_minimprove,
        &DT_minsplit,
        &DT_pruningMeasure,
        &DT_pruningMethod,
        &DT_pruningPercentage,
        &DT_pruningSeed,
        &DT_valTable,
        &DT_weights,
        &DT_WeightField,
        &DT_computeAssignedClassProbabilities,
        &DT_statistics,
        &DT_valuesN,
        &DT_replicateResult,
        &DT_useDeterministicData,
        &KM_distanceMeasure,
        &KM_numClusters,
        &KM_maxIterations,
        &KM_statistics,
        &KM_valuesN,
        &KM_replicateResult,
        &KM_randomSeed,
        &TS2_distanceMeasure,
        &TS2_selectClusterNumberMethod,
        &TS2_maxNumClusters,
        &TS2_numClusters,
        &TS2_statistics,
        &TS2_valuesN,
        &TS2_replicateResult,
        &TS2_randomSeed,
        &BN_baseidx,
        &BN_samplesize,
        &BN_additionalInfo,
        &BN_prediction,
        &NB_computeAssignedClassProbabilities,
        &NB_mestimation,
        &DC_maxdepth,
        &DC_minsplit,
        &DC_level,
        &DC_splitMeasure,
        &RT_maxdepth,
        &RT_minimprove,
        &RT_minsplit,
        &RT_pruningMeasure,
        &RT_pruningMethod,
        &RT_pruningPercentage,
        &RT_pruningSeed,
        &RT_pruningTable,
        &RT_computeVariance,
        &RT_statistics,
        &RT_valuesN,
        &RT_replicateResult,
        &LR_nominalCols,
        &LR_useSVDSolver,
        &LR_includeIntercept,
        &LR_calculateDiagnostics,
        &PCA_pcNumber,
        &PCA_centerData,
        &PCA_scaleData,
        &PCA_forceEigensolve,
        &PCA_PrincipalFieldNameHeader,
        &KNN_distanceMeasure,
        &KNN_numNN,
        &KNN_standardizedMeasure,
        &KNN_useCoresets,
        &KNN_weights,
        &KNNB_randomSeed,
        &KNNB_maxSize,
        &KNNB_replicateResult,
        &GLM_ObjectWeightField,
        &GLM_TrialsField,
        &GLM_maxit,
        &GLM_eps,
        &GLM_tol,
        &GLM_intercept,
        &GLM_interaction,
        &GLM_dist_family,
        &GLM_dist_nbin_params,
        &GLM_link_func,
        &GLM_link_params,
        &GLM_dist_poi_bin_param_specify_type,
        &GLM_dist_poi_bin_param_value,
        &catalogName,
        &connectionAttributes,
        &connectionType,
        &datasourceName,
        &password,
        &passwordNeeded,
        &userName,
        &TS_algorithmName,
        &TS_ByField,
        &TS_TimeField,
        &TS_arimaSet,
        &TS_timeRange,
        &TS_advancedSet,
        &TS_useforecastMethod,
        &TS_pName,
        &TS_dName,
        &TS_qName,
        &TS_spName,
        &TS_sdName,
        &TS_sqName,
        &TS_pValue,
        &TS_dValue,
        &TS_qValue,
        &TS_spValue,
        &TS_sdValue,
        &TS_sqValue,
        &TS_trendName,
        &TS_seasonalityName,
        &TS_interpolationMethod,
        &TS_ParsedForFrom,
        &TS_ParsedForTo,
        &TS_Period,
        &TS_unitName,
        &TS_ParsedForecast,
        &TS_ParsedForFields,
        &TSA_includeHistorical,
        &TSA_includeInterpolated,
        &TSA_TimeStorage,
        &TSA_ByStorage,
    };
    // The reference stays valid after the call because the vector is static; later calls answer
    // the same object.
    return all;
}

}  // namespace SettingKeys
