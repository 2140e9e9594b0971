// The printed text and the PMML of a model, by the catalogue's algorithm.
//
// The package has one print procedure, one PMML read-back procedure and one PMML export
// function for every kind of model. Each procedure family registers the forms of its algorithm
// with a static ModelFormsRegistrar in its own file; the generic procedures (management.cpp)
// and a family's own older names for them call the bodies below, which look the model up in the
// catalogue and dispatch on its ALGORITHM.
//
//   const crvsim::ModelFormsRegistrar forms({
//       .algorithm = "DECISION_TREE",
//       .print = printTree,   // lines of text
//       .pmml = treePmml,     // one PMML document
//   });
//
// A form may be left empty: asking for it then fails with 22023 naming the model and its
// algorithm. A form fails by throwing SqlError, like a procedure.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "simdb/procedure.h"

namespace crvsim {

struct ModelForms {
    std::string algorithm;  // as in the catalogue's ALGORITHM
    std::function<std::vector<std::string>(ProcedureContext&, const std::string& model)> print{};
    std::function<std::string(ProcedureContext&, const std::string& model)> pmml{};
};

// Adds (or replaces) the forms of an algorithm.
void registerModelForms(const ModelForms& forms);

struct ModelFormsRegistrar {
    explicit ModelFormsRegistrar(const ModelForms& forms) { registerModelForms(forms); }
};

// The catalogue's algorithm of `model`; 42S02 "model "M" does not exist" when there is none.
std::string requireModelAlgorithm(sqlite3* db, const std::string& model);

// `text` escaped for XML content and attribute values (& < > " ').
std::string xmlText(const std::string& text);

// The model's printed lines and PMML, by its algorithm's forms.
std::vector<std::string> printModel(ProcedureContext& ctx, const std::string& model);
std::string modelPmml(ProcedureContext& ctx, const std::string& model);

// How a PMML read-back table is laid out: the name of its sequence column and whether that
// column comes before PMML.
struct PmmlTableLayout {
    std::string sequenceColumn = "SEQID";
    bool sequenceFirst = true;
};

// The longest piece of PMML in one row of a read-back table, in bytes.
inline constexpr std::size_t kPmmlPieceBytes = 4000;

// The procedure bodies. Print: the result is one text column TEXT, a row per line.
// Read-back: creates `outtable` (refused when it exists) holding the PMML in pieces of at most
// kPmmlPieceBytes bytes, never splitting a UTF-8 character, numbered from 1. Export: the result
// is one row of one text column PMML; "type" must be "tavo" (letter case aside).
void printModelProcedure(ProcedureContext& ctx);
void pmmlTableProcedure(ProcedureContext& ctx, const PmmlTableLayout& layout);
void exportPmmlProcedure(ProcedureContext& ctx);

}  // namespace crvsim
