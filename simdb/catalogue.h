// The package's model catalogue in the data file.
//
// CRV_MODELS holds one row per model (MODELNAME, OWNER, CREATED, STATE, MININGFUNCTION,
// ALGORITHM), CRV_MODEL_TABLES the package tables that belong to each model, and the view
// V_CRV_MODELS shows the catalogue on both kinds. Every package-owned object is one of these or
// a table registered for a model, which is how the inspection tells them from temporary objects.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

namespace crvsim {

inline constexpr const char* kModelsTable = "CRV_MODELS";
inline constexpr const char* kModelTablesTable = "CRV_MODEL_TABLES";
inline constexpr const char* kModelsView = "V_CRV_MODELS";

// Creates the catalogue when the data file has none.
void ensureCatalogue(sqlite3* db);

// Registers a model with the tables it owns (replacing an entry of the same name). OWNER is
// `owner`, CREATED the current UTC time, STATE "VALID".
void registerModel(sqlite3* db, const std::string& name, const std::string& algorithm,
                   const std::string& miningFunction, const std::vector<std::string>& tables,
                   const std::string& owner);

bool modelExists(sqlite3* db, const std::string& name);

// The model's ALGORITHM (empty when NULL); nothing when there is no such model.
std::optional<std::string> modelAlgorithm(sqlite3* db, const std::string& name);

// The tables registered for a model.
std::vector<std::string> modelTables(sqlite3* db, const std::string& name);

// Drops the model's tables (those that exist) and its catalogue entry; false when there was no
// such model.
bool dropModel(sqlite3* db, const std::string& name);

// Every model name in the catalogue.
std::vector<std::string> modelNames(sqlite3* db);

// The catalogue's own objects and every table registered for a model.
bool isPackageObject(sqlite3* db, const std::string& name);

}  // namespace crvsim
