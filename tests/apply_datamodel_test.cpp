// The linear-regression applier's output names and output data model,
// through the exports: no database is involved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qxcomserv.h"
#include "testhost/documents.h"
#include "testhost/test_component.h"
#include "testhost/test_host.h"

using namespace testhost;

namespace {

struct FieldEntry {
    std::string name;
    std::string storage;
    bool operator==(const FieldEntry& other) const {
        return name == other.name && storage == other.storage;
    }
};

// Lets a failed gtest comparison print fields readably, such as CUSTNO:integer.
std::ostream& operator<<(std::ostream& out, const FieldEntry& field) {
    return out << field.name << ":" << field.storage;
}

struct OutputModel {
    std::vector<FieldEntry> fields;
    // Kept as text so that the attribute is compared exactly as written.
    std::string count;  // the Count attribute of "Fields"
};

// Keeps the fields in document order and their attributes as written, because the tests compare by
// position and exact spelling.
OutputModel ParseOutput(const std::string& text) {
    const XMLDocument document = HostHelper::createFromContents(text);
    const XMLElement fields = document.getElement(XMLElements::Fields);
    OutputModel model;
    model.count = fields.getAttribute(XMLAttributes::Count);
    for (XMLElementIterator it = fields.getElements(XMLElements::Field); it.hasMore();) {
        const XMLElement field = it.next();
        model.fields.push_back(
            {field.getAttribute(XMLAttributes::Name), field.getAttribute(XMLAttributes::Storage)});
    }
    return model;
}

// The order matters: the extended case below expects these five fields in this sequence, ahead of
// the prediction.
const DataModel kInput = DataModel()
                             .field("CUSTNO", "integer")
                             .field("AGE", "integer")
                             .field("CITY", "string")
                             .field("INCOME", "real")
                             .field("JOINED", "date");

}  // namespace

class ApplyDataModel : public ::testing::Test {
protected:
    // A member of the fixture, so it is built before each test body and outlives the appliers
    // created there.
    TestHost host;

    // A configured applier with these settings.
    std::unique_ptr<TestComponent> Applier(const Settings& settings) {
        auto component = std::make_unique<TestComponent>(host);
        component->setParameters(settings);
        component->setInputDataModel(kInput);
        // These checks are EXPECT because gtest's ASSERT macros return without a value, which does
        // not compile in a function that returns one. A failed create or configure is therefore
        // reported and the test goes on.
        EXPECT_EQ(component->create("lineregressionapplier").result, 0u);
        EXPECT_EQ(component->configure().result, 0u);
        return component;
    }
};

// The group number enters the name only when positive: 12 gives $LR12-price, while 0, -1 and a
// missing setting all give $LR-price. Without a target field the name simply ends after the dash.
TEST_F(ApplyDataModel, OutputNameCarriesScoringGroupAboveZeroOnly) {
    struct Case {
        const char* what;
        bool withGroup;
        int group;
        bool withTarget;
        const char* expected;
    };
    const Case cases[] = {
        {"group 0", true, 0, true, "$LR-price"},      {"group 12", true, 12, true, "$LR12-price"},
        {"group -1", true, -1, true, "$LR-price"},    {"no group", false, 0, true, "$LR-price"},
        {"no target field", true, 4, false, "$LR4-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings settings;
        settings.set("IDField", "CUSTNO").set("IDStorage", "integer");
        // The setting is left out entirely here, so that its absence is tested apart from an
        // explicit 0.
        if (c.withGroup) {
            settings.setInt("ScoringGroup", c.group);
        }
        if (c.withTarget) {
            settings.set("TargetField", "price");
        }
        auto applier = Applier(settings);
        const TextResult answer = applier->getDataModel();
        ASSERT_EQ(answer.result, 0u);
        const OutputModel model = ParseOutput(answer.text);
        // Stops the test before fields[1] could be read out of range. The key comes first and the
        // prediction second.
        ASSERT_EQ(model.fields.size(), 2u);
        EXPECT_EQ(model.fields[1], (FieldEntry{c.expected, XMLEntities::Real}));
    }
}

// Without ExtendDataModel the answer has two fields, and the key is copied from the settings:
// "Integer" comes back unchanged although the input model says "integer", and missing settings
// give empty strings. With it, the five input fields plus the prediction make six, and the key is
// not repeated.
TEST_F(ApplyDataModel, FieldsWithAndWithoutExtendDataModel) {
    struct Case {
        const char* what;
        Settings settings;
        std::vector<FieldEntry> fields;
    };
    const Case cases[] = {
        {"key and prediction",
         Settings()
             .set("IDField", "CUSTNO")
             .set("IDStorage", "integer")
             .set("TargetField", "INCOME"),
         {{"CUSTNO", "integer"}, {"$LR-INCOME", XMLEntities::Real}}},
        {"key storage as written, even when unknown",
         Settings().set("IDField", "CUSTNO").set("IDStorage", "Integer").set("TargetField", "y"),
         {{"CUSTNO", "Integer"}, {"$LR-y", XMLEntities::Real}}},
        {"no key settings: an empty key field",
         Settings().set("TargetField", "y"),
         {{"", ""}, {"$LR-y", XMLEntities::Real}}},
        {"every input field in its order, then the prediction",
         Settings()
             .set("IDField", "CUSTNO")
             .set("IDStorage", "integer")
             .set("TargetField", "INCOME")
             .setInt("ScoringGroup", 2)
             .setBool("ExtendDataModel", true),
         {{"CUSTNO", "integer"},
          {"AGE", "integer"},
          {"CITY", "string"},
          {"INCOME", "real"},
          {"JOINED", "date"},
          {"$LR2-INCOME", XMLEntities::Real}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto applier = Applier(c.settings);
        const TextResult answer = applier->getDataModel();
        ASSERT_EQ(answer.result, 0u);
        const OutputModel model = ParseOutput(answer.text);
        EXPECT_EQ(model.fields, c.fields);
        // The Count attribute must agree with the fields actually listed: 2 in the first three
        // cases, 6 in the extended one.
        EXPECT_EQ(model.count, std::to_string(c.fields.size()));
    }
}

// The required size includes the terminating zero, so a text of n characters needs n + 1. Both
// sides of that limit are tried, using the length of a complete answer.
TEST_F(ApplyDataModel, AnswerFollowsTheBufferRuleWithoutStatusWord) {
    auto applier =
        Applier(Settings().set("IDField", "K").set("IDStorage", "string").set("TargetField", "y"));
    const TextResult full = applier->getDataModel();
    ASSERT_EQ(full.result, 0u);
    const std::size_t length = full.text.size();

    // One byte short: the call answers 13 and reports the needed size, but leaves the buffer and
    // the status word alone.
    const TextResult exact = applier->getDataModelRaw(0, length);
    EXPECT_EQ(exact.result, 13u);
    EXPECT_EQ(exact.needed, length + 1);
    EXPECT_FALSE(exact.statusTouched());
    EXPECT_TRUE(exact.untouched);
    EXPECT_FALSE(exact.overrun);

    // The smallest size that fits must deliver the whole text with its terminator and write
    // nothing beyond it.
    const TextResult fits = applier->getDataModelRaw(0, length + 1);
    EXPECT_EQ(fits.result, 0u);
    EXPECT_EQ(fits.needed, length + 1);
    EXPECT_TRUE(fits.terminated);
    EXPECT_EQ(fits.text, full.text);
    EXPECT_FALSE(fits.overrun);
}

TEST_F(ApplyDataModel, InputDataModelFailureIsPassedOn) {
    auto applier = Applier(
        Settings().set("IDField", "K").set("TargetField", "y").setBool("ExtendDataModel", true));
    // Set after configure() has succeeded, so the failure can only be met when getDataModel() asks
    // for the input model, which the extended output needs. Result and status must both come back
    // unchanged.
    applier->failDocument(Document::InputDataModel, Failure{7, 4711});
    const TextResult answer = applier->getDataModel();
    EXPECT_EQ(answer.result, 7u);
    EXPECT_EQ(answer.status, 4711);
    EXPECT_TRUE(answer.untouched);
}

TEST_F(ApplyDataModel, UnreadableInputDataModelAnswersOneWithAnError) {
    auto applier = Applier(
        Settings().set("IDField", "K").set("TargetField", "y").setBool("ExtendDataModel", true));
    // Replaces the input model after configuration with one whose elements are never closed. Here
    // the document is delivered but cannot be parsed, so the applier answers 1 and leaves a
    // message to collect.
    applier->setInputDataModel(std::string("<DataModel><Fields>"));
    const TextResult answer = applier->getDataModel();
    EXPECT_EQ(answer.result, 1u);
    const MessagesResult messages = applier->getMessages();
    // Exactly one message is expected, and the check also guards the access to messages[0] below.
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].type, 3);
    EXPECT_EQ(messages.messages[0].code, 240002);
}
