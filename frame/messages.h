// Message codes of the diagnostics the components report. The host owns the
// texts; a component only sends the code, the type and the parameters.
#pragma once

namespace Msg {

// Message types.
constexpr int Information = 1;
constexpr int Warning = 2;
constexpr int Error = 3;

constexpr int LoggedSql = 2;                   // I, live: [statement]
constexpr int DatabaseError = 100;             // E, live: [native, state, message]
constexpr int ConnectFailed = 101;             // E: [data source, user]
constexpr int DataModelUnreadable = 102;       // E
constexpr int UploadFailed = 103;              // E
constexpr int InputViewFailed = 104;           // E
constexpr int WeightsTableFailed = 105;        // E
constexpr int BuildFailed = 106;               // E
constexpr int ModelReadBackFailed = 107;       // E
constexpr int ScoringFailed = 108;             // E
constexpr int FetchFailed = 109;               // E
constexpr int IdFieldMissing = 110;            // E: [field]
constexpr int TargetFieldMissing = 111;        // E: [field]
constexpr int InputFieldMissing = 112;         // E: [field]
constexpr int InputDataModelNotSaved = 113;    // E
constexpr int SplitFailed = 114;               // E
constexpr int ConnectionDataMissing = 115;     // E
constexpr int DatabaseWarning = 116;           // W, live: [native, state, message]
constexpr int PmmlReadBackFailed = 117;        // W
constexpr int ValueListUnreadable = 118;       // W: [field]
constexpr int BuildWarning = 119;              // W: [native, state, message]
constexpr int ScoringWarning = 120;            // W: [native, state, message]
constexpr int SplitWarning = 121;              // W: [native, state, message]
constexpr int InteractionListUnusable = 122;   // W: [""]
constexpr int InteractionNestsReal = 123;      // W: [term]
constexpr int TwostepNeedsVersion = 124;       // E: ["3.0", version text]
constexpr int KMeansDistanceIgnored = 125;     // W: [""]
constexpr int KMeansDistanceReplaced = 126;    // W: [""]
constexpr int GlmEpsIgnored = 127;             // W: [""]
constexpr int TwostepStatisticsIgnored = 128;  // W: [""]
constexpr int DectreeValuesReplaced = 129;     // W: [""]
constexpr int RegtreeValuesReplaced = 130;     // W: [""]
constexpr int KMeansValuesReplaced = 131;      // W: [""]
constexpr int GlmObjectWeightIgnored = 132;    // W: [""]
constexpr int WeightFieldNotNumeric = 133;     // E: [field]

}  // namespace Msg
