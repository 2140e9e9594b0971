// qxrun: runs one component of the library from files, the way the host
// drives it, and prints every answer, message, status detail, container
// file and result record.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "csv.h"
#include "testhost/documents.h"
#include "testhost/library.h"
#include "testhost/sqlrunner.h"
#include "testhost/test_component.h"
#include "testhost/test_host.h"

namespace {

using namespace testhost;

// Printed to standard output for --help and to standard error after a UsageError. The options are
// matched one by one in parseArguments, so a change there needs the same change here.
const char* const kUsage =
    R"(usage: qxrun --component NAME [inputs] [actions]

Creates the component NAME, configures it, runs the chosen actions in the
order below, then prints its collected messages and destroys it.

inputs:
  --library PATH          component library to load (default: the one built
                          with qxrun)
  --settings FILE         parameter (settings) document
  --options FILE          options document (default: <Options/>)
  --datamodel FILE        data model of input 0
  --sqlgen FILE           SQL-generation document of input 0
  --records FILE          records of input 0 as CSV; header "name" or
                          "name:storage"; an empty cell is NULL, "" an empty
                          text. Without --datamodel the header's storages
                          also make the input data model.
  --password KEY=VALUE    a password the host keeps under KEY (repeatable)
  --password-file KEY=FILE  the same, read from the first line of FILE

actions:
  --datamodel-answer      ask for the output data model and print it
  --sqlgeneration         ask for the SQL generation and print the answer
  --run-sql               run that answer as the host would (PreSql, the
                          SELECT with its rows, PostSql) at the data source
                          and user of its Properties, with the password kept
                          under its passwordKey
  --execute               run the component (beginExecution), print its live
                          status details and result records, end it
  --request TEXT          send an interaction request and print the reply
                          (repeatable; for the "interactor")

exit status: 0 when every step answered as expected, 1 when one failed,
2 for a usage or input error.
)";

// Thrown by parseArguments and its helpers, and by readFile wherever it is called. main catches it
// apart from other exceptions to print the usage text after the message; both ways exit with 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the command line asked for. An absent optional means the option was not given, while
// library and component use the empty string for that. Session keeps a reference to this object,
// so it must outlive the session.
struct Arguments {
    std::string library;
    std::string component;
    std::optional<std::string> settings, options, dataModel, sqlGeneration, records;
    // Kept in command-line order, duplicates included. Session hands every pair to the component
    // and also searches the list itself when it runs SQL.
    std::vector<std::pair<std::string, std::string>> passwords;
    bool dataModelAnswer = false;
    bool sqlGenerationAnswer = false;
    bool runSql = false;
    bool execute = false;
    std::vector<std::string> requests;
};

// Returns the file's bytes unchanged: binary mode keeps line endings as they are. An empty file
// gives an empty string; only a file that cannot be opened throws.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw UsageError("cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Splits at the first '=', so "k=a=b" gives {"k", "a=b"} and "k=" gives an empty value. An empty
// key is refused. The error names the option but not the text, which may hold a password.
std::pair<std::string, std::string> keyValue(const std::string& option, const std::string& text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        throw UsageError(option + " expects KEY=VALUE");
    }
    return {text.substr(0, equals), text.substr(equals + 1)};
}

// Walks argv once, left to right. A repeated single-value option keeps its last value, whereas
// passwords and requests accumulate. Throws UsageError for an unknown option, a missing value or
// no component name.
Arguments parseArguments(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Takes the argument after the option and moves i onto it, so the loop's own ++i lands on
        // the next option. With "--component X --execute", i goes from 1 to 2 here and the loop
        // continues at 3. The value is taken as it stands, even if it begins with "--".
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw UsageError(option + " needs a value");
            }
            return argv[++i];
        };
        // Exits at once, before the check for --component, so help works alone. A bad option
        // placed earlier on the line still throws first.
        if (option == "--help" || option == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (option == "--library") {
            arguments.library = value();
        } else if (option == "--component") {
            arguments.component = value();
        } else if (option == "--settings") {
            arguments.settings = value();
        } else if (option == "--options") {
            arguments.options = value();
        } else if (option == "--datamodel") {
            arguments.dataModel = value();
        } else if (option == "--sqlgen") {
            arguments.sqlGeneration = value();
        } else if (option == "--records") {
            arguments.records = value();
        } else if (option == "--password") {
            arguments.passwords.push_back(keyValue(option, value()));
        } else if (option == "--password-file") {
            auto [key, path] = keyValue(option, value());
            std::string secret = readFile(path);
            // Keeps the text before the first CR or LF, so "pw\r\n" becomes "pw". Without a line
            // break, find_first_of gives npos and substr keeps the whole text.
            secret = secret.substr(0, secret.find_first_of("\r\n"));
            arguments.passwords.emplace_back(key, secret);
        } else if (option == "--datamodel-answer") {
            arguments.dataModelAnswer = true;
        } else if (option == "--sqlgeneration") {
            arguments.sqlGenerationAnswer = true;
        } else if (option == "--run-sql") {
            arguments.runSql = true;
            // runSql is reached only through sqlGeneration, which fetches the document to run, so
            // this flag has to be set as well.
            arguments.sqlGenerationAnswer = true;
        } else if (option == "--execute") {
            arguments.execute = true;
        } else if (option == "--request") {
            arguments.requests.push_back(value());
        } else {
            throw UsageError("unknown option " + option);
        }
    }
    if (arguments.component.empty()) {
        throw UsageError("--component is required");
    }
    return arguments;
}

// Gives the words for a result code. Any code without a case of its own reads as "host failure",
// so a new code needs a case here to be told apart.
const char* meaning(unsigned result) {
    switch (result) {
        case 0:
            return "done";
        case 1:
            return "failed, see the messages";
        case 2:
            return "no component";
        case 3:
            return "not offered";
        case 9:
            return "no more records";
        case 10:
            return "no SQL generation";
        case 12:
            return "cancelled";
        case 13:
            return "buffer too small";
        default:
            return "host failure";
    }
}

// Adds the status word only when it differs from kStatusUntouched. Result 3 with status 7 gives "3
// (not offered), status word 7"; with an untouched status the text ends at the bracket.
std::string describeResult(unsigned result, int status) {
    std::string text = std::to_string(result) + " (" + meaning(result) + ")";
    if (status != kStatusUntouched) {
        text += ", status word " + std::to_string(status);
    }
    return text;
}

// Splits with getline, so a final line break adds no extra line: "a\nb\n" prints two lines, and an
// empty text prints none.
void printIndented(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::cout << "    " << line << '\n';
    }
}

void printMessages(const std::string& title, const std::vector<Message>& messages) {
    for (const Message& message : messages) {
        std::cout << "  " << title << ": " << describe(message) << '\n';
    }
}

// Drives one component through its life: inputs, create, configure, the chosen actions, then
// containers, messages and destroy. Steps pass results on through members: prepareInputs sets
// records, outputModel fills the output storages and names that execute uses to decode and label
// rows, and failures gather in failed, which becomes the exit status. Meant for a single run()
// call.
class Session {
public:
    explicit Session(const Arguments& arguments) : arguments(arguments), component(host) {}

    int run() {
        // Inputs are set before the component is created, so an unreadable file ends the program,
        // by exception, before there is a component to destroy.
        prepareInputs();
        const Result created = component.create(arguments.component);
        report("create \"" + arguments.component + "\"", created.result, created.status);
        // Nothing was created, so the remaining steps, destroy included, are skipped. Later
        // failures do not return early: they set failed and the run goes on to the messages and
        // destroy.
        if (created.result != 0) {
            return 1;
        }
        const Result configured = component.configure();
        report("configure", configured.result, configured.status);
        // execute needs the output model to decode records, so it is fetched even when its text
        // was not asked for.
        if (arguments.dataModelAnswer || arguments.execute) {
            outputModel();
        }
        if (arguments.sqlGenerationAnswer) {
            sqlGeneration();
        }
        if (arguments.execute) {
            execute();
        }
        if (!arguments.requests.empty()) {
            interact();
        }
        containers();
        const MessagesResult messages = component.getMessages();
        std::cout << "messages: " << messages.messages.size() << '\n';
        printMessages("message", messages.messages);
        const Result destroyed = component.destroy();
        report("destroy", destroyed.result, destroyed.status);
        return failed ? 1 : 0;
    }

private:
    // Prints one step's outcome and records a failure for any nonzero result, unless the caller
    // marks it as expected. An expected code, such as 9 at the end of the records, is printed but
    // leaves the exit status alone.
    void report(const std::string& step, unsigned result, int status, bool expected = false) {
        std::cout << step << ": " << describeResult(result, status) << '\n';
        if (result != 0 && !expected) {
            failed = true;
        }
    }

    void prepareInputs() {
        if (arguments.settings) {
            component.setParameters(readFile(*arguments.settings));
        }
        if (arguments.options) {
            component.setOptions(readFile(*arguments.options));
        }
        // Stays empty without --datamodel, which is what later decides whether the CSV header has
        // to supply the input model. It is local to this method; the reader keeps its own
        // modelFields and hasModel.
        std::optional<DataModel> model;
        if (arguments.dataModel) {
            const std::string text = readFile(*arguments.dataModel);
            component.setInputDataModel(text);
            model = DataModel::parse(text);
        }
        if (arguments.sqlGeneration) {
            component.setInputSqlGeneration(readFile(*arguments.sqlGeneration));
        }
        if (arguments.records) {
            // Records are read from the file as the component asks for them.
            auto input =
                std::make_unique<qxrun::RecordReader>(*arguments.records, model ? &*model : nullptr);
            // Without a data model, one is built from the header's fields in their order, so the
            // model the component sees matches the records it will read.
            if (!model) {
                DataModel generated;
                for (const Field& field : input->fields()) {
                    generated.field(field);
                }
                component.setInputDataModel(generated);
            }
            std::cout << "input records: from " << *arguments.records << '\n';
            // The plain pointer is taken before the move, which leaves input null. execute uses it
            // later to print how many records were read.
            records = input.get();
            component.setRecordSource(std::move(input));
        }
        for (const auto& [key, password] : arguments.passwords) {
            component.setPassword(key, password);
        }
    }

    void outputModel() {
        const TextResult answer = component.getDataModel();
        // Asked for only to decode the records: a component without one
        // (a builder) just has no records to show.
        if (arguments.dataModelAnswer || answer.result == 0) {
            // Under --execute alone, this is reached only with result 0, so a component without an
            // output model is neither reported nor counted as failed. When the answer was asked
            // for, any nonzero result is a failure.
            report("output data model", answer.result, answer.status, !arguments.dataModelAnswer);
        }
        if (answer.result == 0) {
            // Storages and names come from the same answer, so they describe the same fields. If
            // this block is skipped, outputStorages stays empty and execute reads no records.
            outputStorages = TestComponent::storagesOf(answer.text);
            outputNames.clear();
            for (const Field& field : DataModel::parse(answer.text).fields()) {
                outputNames.push_back(field.name + ":" + field.storageName);
            }
            if (arguments.dataModelAnswer) {
                printIndented(answer.text);
            }
        }
    }

    void sqlGeneration() {
        const TextResult answer = component.getSQLGeneration();
        // Result 10, no SQL generation, is a valid answer: it is printed without marking the run
        // as failed, and the method then returns with nothing to print or run.
        report("SQL generation", answer.result, answer.status, answer.result == 10);
        if (answer.result != 0) {
            return;
        }
        printIndented(answer.text);
        if (arguments.runSql) {
            runSql(answer.text);
        }
    }

    void runSql(const std::string& document) {
        const ParsedSqlGeneration parsed = parseSqlGeneration(document);
        std::string password;
        // The loop does not stop at a match, so the last password given for a key wins. Without a
        // match the password stays empty.
        for (const auto& [key, value] : arguments.passwords) {
            if (key == parsed.passwordKey) {
                password = value;
            }
        }
        // An exception from the runner is reported and counted here, so that the session still
        // goes on to the messages and destroy. Parsing the document lies outside the try, so an
        // exception from it ends the program through main with status 2.
        try {
            SqlRunner runner(parsed.datasourceName, parsed.userName, password);
            const SqlRunResult result = runner.run(document);
            std::cout << "run SQL at \"" << parsed.datasourceName
                      << "\": " << (result.ok ? "done" : "failed: " + result.error) << '\n';
            for (const std::string& statement : result.statements) {
                std::cout << "  statement: " << statement << '\n';
            }
            std::cout << "  rows: " << result.rows.size() << '\n';
            printSqlRows(result);
            // Combined with the earlier value, so a successful SQL run does not wipe out a failure
            // from a previous step.
            failed = failed || !result.ok;
        } catch (const std::exception& e) {
            std::cout << "run SQL at \"" << parsed.datasourceName << "\": failed: " << e.what()
                      << '\n';
            failed = true;
        }
    }

    static void printSqlRows(const SqlRows& rows) {
        std::string header;
        for (const std::string& column : rows.columns) {
            header += (header.empty() ? "" : ",") + column;
        }
        std::cout << "    " << header << '\n';
        for (const SqlRow& row : rows.rows) {
            std::string line;
            for (std::size_t i = 0; i < row.size(); ++i) {
                // A null cell prints as nothing between its commas: x, null, 3 gives "x,,3". Cells
                // are written without quotes, unlike the result records, which go through csvCell.
                line += (i == 0 ? "" : ",") + (row[i] ? *row[i] : std::string());
            }
            std::cout << "    " << line << '\n';
        }
    }

    // Begins the execution, reads the result records, then ends it. endExecution is called even
    // when the beginning failed or there were no records to read.
    void execute() {
        const Result begun = component.beginExecution();
        report("execute", begun.result, begun.status);
        printMessages("status detail", component.statusDetails());
        component.clearChannels();
        // Reading needs both a successful beginning and the storages from outputModel, which tell
        // readRecords how to decode the values.
        if (begun.result == 0 && !outputStorages.empty()) {
            // Each record is printed as it arrives; none is kept.
            std::cout << "records: as they arrive\n";
            std::string header;
            for (const std::string& name : outputNames) {
                header += (header.empty() ? "" : ",") + name;
            }
            std::cout << "    " << header << '\n';
            std::size_t count = 0;
            std::string line;
            const Records records =
                component.readRecords(outputStorages, [&](const Row& row) {
                    line.clear();
                    for (std::size_t i = 0; i < row.size(); ++i) {
                        line += (i == 0 ? "" : ",") + qxrun::csvCell(row[i]);
                    }
                    std::cout << "    " << line << '\n';
                    ++count;
                });
            std::cout << "records: " << count << ", then ";
            // Result 9 is the normal end. Three records followed by it print "records: 3, then
            // next record: 9 (no more records)", plus a status word if one was set. Any other
            // nonzero result fails the run.
            report("next record", records.end.result, records.end.status, records.end.result == 9);
            // Faults found in the records fail the run even when reading ended normally with 9.
            for (const std::string& fault : records.faults) {
                std::cout << "  record fault: " << fault << '\n';
                failed = true;
            }
            printMessages("status detail", component.statusDetails());
            component.clearChannels();
        }
        // Null unless --records was given. The count restarts at each rewind, so after several
        // passes it covers the last one only.
        if (records != nullptr) {
            std::cout << "input records read: " << records->count() << '\n';
        }
        for (const std::string& fault : component.iteratorFaults()) {
            std::cout << "  input fault: " << fault << '\n';
            failed = true;
        }
        const Result ended = component.endExecution();
        report("end execution", ended.result, ended.status);
        printMessages("status detail", component.statusDetails());
        component.clearChannels();
    }

    // Sends the requests in command-line order within one interaction. A failed beginning or
    // request is recorded but does not stop the following ones.
    void interact() {
        const unsigned begun = component.beginInteraction();
        report("begin interaction", begun, kStatusUntouched);
        for (const std::string& request : arguments.requests) {
            const Result answered = component.request(request);
            report("request \"" + request + "\"", answered.result, answered.status);
            const TextResult reply = component.getRequestReply();
            // A reply that arrives is shown as text alone; only a failed one goes through report,
            // which also marks the run as failed.
            if (reply.result == 0) {
                std::cout << "  reply: " << reply.text << '\n';
            } else {
                report("  reply", reply.result, kStatusUntouched);
            }
            for (const std::string& text : component.interactionTexts()) {
                std::cout << "  interaction reply:\n";
                printIndented(text);
            }
            // Cleared after each request, so that the texts printed for the next one are not mixed
            // with these.
            component.clearChannels();
        }
        report("end interaction", component.endInteraction(), kStatusUntouched);
    }

    // Prints what the host's containers hold after the actions. A container or file left open is
    // pointed out in the output but does not change the exit status.
    void containers() {
        for (const Container& container : host.containers()) {
            std::cout << "container \"" << container.name << "\": " << container.files.size()
                      << " file(s)" << (container.closed ? "" : ", not closed") << '\n';
            for (std::size_t i = 0; i < container.files.size(); ++i) {
                const ContainerFile& file = container.files[i];
                std::cout << "  file " << i << ": " << file.bytes.size() << " bytes"
                          << (file.closed ? "" : ", not closed") << '\n';
                printIndented(file.bytes);
            }
        }
    }

    // Refers to the object held by main, which is declared before the session and so outlives it.
    const Arguments& arguments;
    // Must stay declared before component: members are built in declaration order, and component
    // is constructed from host. Destruction runs the other way, so component goes first.
    TestHost host;
    TestComponent component;
    qxrun::RecordReader* records = nullptr;  // owned by the component
    std::vector<int> outputStorages;
    std::vector<std::string> outputNames;
    // Only ever set to true after this; run() turns it into exit status 1.
    bool failed = false;
};

}  // namespace

int main(int argc, char** argv) {
    try {
        const Arguments arguments = parseArguments(argc, argv);
        if (!arguments.library.empty()) {
            // Set before the Session, and with it the TestComponent, is constructed. Without
            // --library the call is skipped and the default stays in place.
            Library::setPath(arguments.library);
        }
        Session session(arguments);
        return session.run();
    } catch (const UsageError& e) {
        std::cerr << "qxrun: " << e.what() << "\n\n" << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "qxrun: " << e.what() << '\n';
        return 2;
    }
}
