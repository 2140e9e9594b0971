// Typed settings and the reader of the parameter document.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "qxcomserv.h"
#include "zvsettings.h"

namespace {

using ZVXML_930::ZVSettings;

// The status expected with result 1 for every parameter document that is refused.
constexpr int kMalformedStatus = 240011;

// Stores one value of each supported type under a key named after that type. `kKeys` has to list
// the same keys, or a lookup that wrongly answers a new key would go unnoticed.
ZVSettings OneOfEach() {
    ZVSettings nested;
    nested.Set("inner", "x");
    ZVSettings settings;
    settings.Set("bool", true);
    settings.Set("int", 5);
    // 2^40 = 1099511627776 does not fit a 32-bit int, so a value cut to that width on the way in
    // or out would show.
    settings.Set("int64", std::int64_t{1} << 40);
    settings.Set("double", 2.5);
    // C++ prefers converting a literal's pointer to bool over building a std::string, so without
    // an overload of its own for such pointers, `Set` could store this as true. The string lookups
    // below would then fail.
    settings.Set("string", "text");
    settings.Set("settings", nested);
    settings.Set("settingslist", std::vector<ZVSettings>{nested, nested});
    settings.Set("stringlist", std::vector<std::string>{"a", "b"});
    settings.Set("intlist", std::vector<int>{1, 2, 3});
    return settings;
}

const std::vector<std::string> kKeys = {"bool",         "int",        "int64",
                                        "double",       "string",     "settings",
                                        "settingslist", "stringlist", "intlist"};

// Equality enough for the sentinels used here: both empty, or the same "inner".
bool Same(const ZVSettings& a, const ZVSettings& b) {
    // Both start empty, so when neither side has "inner" the texts compare equal and the two
    // lookup results decide together with `Empty`.
    std::string ia;
    std::string ib;
    return a.Empty() == b.Empty() &&
           a.GetSettingValByName("inner", ia) == b.GetSettingValByName("inner", ib) && ia == ib;
}

// Compares entry by entry through the overload above. Overload resolution prefers these two plain
// functions to the template below when both match equally well, so settings never reach its `==`.
bool Same(const std::vector<ZVSettings>& a, const std::vector<ZVSettings>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!Same(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

template <class T>
bool Same(const T& a, const T& b) {
    return a == b;
}

// The keys of OneOfEach() that a lookup into T answers; every other key
// answers false and leaves the sentinel untouched.
template <class T>
void ExpectLookups(const ZVSettings& settings, const T& sentinel,
                   const std::set<std::string>& answered) {
    // Tries every stored key with one output type. A fresh copy of the sentinel for each key keeps
    // an earlier answer from hiding a later unwanted write.
    for (const std::string& key : kKeys) {
        T out = sentinel;
        const bool found = settings.GetSettingValByName(key, out);
        EXPECT_EQ(found, answered.count(key) == 1) << "key " << key;
        if (!found) {
            EXPECT_TRUE(Same(out, sentinel)) << "key " << key << " changed the output";
        }
    }
    // A key that was never stored behaves like one of the wrong type: false, with the output
    // untouched.
    T out = sentinel;
    EXPECT_FALSE(settings.GetSettingValByName("absent", out));
    EXPECT_TRUE(Same(out, sentinel));
}

TEST(HostSettings, EachLookupAnswersOnlyItsOwnType) {
    const ZVSettings settings = OneOfEach();
    // Only a stored bool answers here; the int 5 is not taken as true.
    ExpectLookups<bool>(settings, false, {"bool"});
    // Nothing is narrowed: the int64 and the double do not answer an int lookup, and neither does
    // the bool.
    ExpectLookups<int>(settings, -1, {"int"});
    // Widening is allowed in one direction, so a stored int also answers as int64.
    ExpectLookups<std::int64_t>(settings, -1, {"int", "int64"});
    // An int answers as double too, but an int64 does not, even though 2^40 would be exact in a
    // double.
    ExpectLookups<double>(settings, -1.0, {"int", "double"});
    ExpectLookups<std::string>(settings, "sentinel", {"string"});
    // The sentinel is empty while the stored value has "inner", so an unwanted write would be seen
    // by `Same`.
    ExpectLookups<ZVSettings>(settings, ZVSettings(), {"settings"});
    ExpectLookups<std::vector<ZVSettings>>(settings, {}, {"settingslist"});
    ExpectLookups<std::vector<std::string>>(settings, {"sentinel"}, {"stringlist"});
    ExpectLookups<std::vector<int>>(settings, {-1}, {"intlist"});
}

TEST(HostSettings, LookupsGiveTheStoredValues) {
    const ZVSettings settings = OneOfEach();
    bool flag = false;
    EXPECT_TRUE(settings.GetSettingValByName("bool", flag));
    EXPECT_TRUE(flag);
    std::int64_t wide = 0;
    // The stored int 5 arrives as a 64-bit 5 here and as 5.0 further down, the two widenings a
    // lookup performs.
    EXPECT_TRUE(settings.GetSettingValByName("int", wide));
    EXPECT_EQ(wide, 5);
    EXPECT_TRUE(settings.GetSettingValByName("int64", wide));
    EXPECT_EQ(wide, std::int64_t{1} << 40);
    double real = 0.0;
    EXPECT_TRUE(settings.GetSettingValByName("int", real));
    EXPECT_EQ(real, 5.0);
    std::vector<int> ints;
    EXPECT_TRUE(settings.GetSettingValByName("intlist", ints));
    EXPECT_EQ(ints, (std::vector<int>{1, 2, 3}));
    std::vector<ZVSettings> entries;
    // Asserted, not just expected, because the index below would otherwise run past the end of the
    // list.
    ASSERT_TRUE(settings.GetSettingValByName("settingslist", entries));
    ASSERT_EQ(entries.size(), 2u);
    std::string inner;
    EXPECT_TRUE(entries[1].GetSettingValByName("inner", inner));
    EXPECT_EQ(inner, "x");
}

TEST(HostSettings, CopiesAreIndependent) {
    ZVSettings original = OneOfEach();
    ZVSettings copy = original;
    copy.Set("string", "changed");
    copy.Set("added", 1);
    ZVSettings nested;
    // The lookup hands out a copy of the nested settings, so the change made to it next must not
    // find its way back into the settings it came from.
    ASSERT_TRUE(copy.GetSettingValByName("settings", nested));
    nested.Set("inner", "changed");

    std::string text;
    EXPECT_TRUE(original.GetSettingValByName("string", text));
    EXPECT_EQ(text, "text");
    EXPECT_FALSE(original.Has("added"));
    ZVSettings originalNested;
    ASSERT_TRUE(original.GetSettingValByName("settings", originalNested));
    // "inner" still reads "x" although a copy of a copy was changed.
    EXPECT_TRUE(originalNested.GetSettingValByName("inner", text));
    EXPECT_EQ(text, "x");

    // Assignment must copy the contents as well: clearing the source afterwards leaves the
    // assigned settings filled.
    ZVSettings assigned;
    assigned = original;
    original.Clear();
    EXPECT_TRUE(assigned.Has("string"));

    // Reading a nested value into the settings that hold it.
    ZVSettings self = OneOfEach();
    // The output is the very object being searched, and the nested value lives inside the contents
    // about to be replaced. It has to be copied out before those are released; afterwards only the
    // nested keys remain.
    ASSERT_TRUE(self.GetSettingValByName("settings", self));
    EXPECT_TRUE(self.Has("inner"));
    EXPECT_FALSE(self.Has("bool"));
}

TEST(HostSettings, SetReplacesHasEmptyAndClear) {
    ZVSettings settings;
    EXPECT_TRUE(settings.Empty());
    EXPECT_FALSE(settings.Has("k"));
    settings.Set("k", 1);
    // Replaces the value together with its type. The int lookup below therefore fails instead of
    // finding the earlier 1.
    settings.Set("k", "now text");
    EXPECT_TRUE(settings.Has("k"));
    EXPECT_FALSE(settings.Empty());
    int number = 0;
    EXPECT_FALSE(settings.GetSettingValByName("k", number));
    std::string text;
    EXPECT_TRUE(settings.GetSettingValByName("k", text));
    EXPECT_EQ(text, "now text");

    settings.Clear();
    EXPECT_TRUE(settings.Empty());
    // `text` still holds a value from the lookup above, so only the return value says that the key
    // is gone.
    EXPECT_FALSE(settings.GetSettingValByName("k", text));
}

// ---------------------------------------------------------------- factory

unsigned Scan(const std::string& text, ZVSettings& settings, int& status) {
    // Text that is not well-formed XML throws here already. The result and status of the factory
    // therefore only describe documents that parse but hold unsuitable settings.
    XMLDocument document = HostHelper::createFromContents(text);
    return ZVCommon_930::ZVSettingsFactory::MakeModelSettings(document, settings, &status);
}

TEST(HostSettingsFactory, ReadsEveryTypeNestingAndLists) {
    const std::string text = R"(<Parameters>
  <Setting name="tableName" type="string">model1</Setting>
  <Setting name="spaced" type="string">  a &amp; b  </Setting>
  <Setting name="emptyText" type="string"/>
  <Setting name="replaceExisting" type="bool">true</Setting>
  <Setting name="off" type="bool"> false </Setting>
  <Setting name="ScoringGroup" type="int">-2</Setting>
  <Setting name="big" type="int64">9223372036854775807</Setting>
  <Setting name="eps" type="double">1e-3</Setting>
  <Setting name="DBDescriptor" type="settings">
    <Setting name="datasourceName" type="string">CRV1</Setting>
    <Setting name="deeper" type="settings"><Setting name="n" type="int">7</Setting></Setting>
  </Setting>
  <Setting name="InputFieldList" type="stringlist"><Item>A</Item><Item/><Item>C</Item></Setting>
  <Setting name="noFields" type="stringlist"/>
  <Setting name="weights" type="settingslist">
    <Item><Setting name="value" type="string">x</Setting>
          <Setting name="probability" type="double">0.25</Setting></Item>
    <Item/>
  </Setting>
  <Setting name="levels" type="intlist"><Item>1</Item><Item> 0 </Item></Setting>
</Parameters>)";
    ZVSettings settings;
    int status = 0;
    // Everything below depends on this one scan, so the test stops if it fails.
    ASSERT_EQ(Scan(text, settings, status), 0u);
    EXPECT_EQ(status, 0);

    std::string s;
    EXPECT_TRUE(settings.GetSettingValByName("tableName", s));
    EXPECT_EQ(s, "model1");
    EXPECT_TRUE(settings.GetSettingValByName("spaced", s));
    // Entities are decoded, but the spaces around a string setting belong to its value and are
    // kept.
    EXPECT_EQ(s, "  a & b  ");
    EXPECT_TRUE(settings.GetSettingValByName("emptyText", s));
    EXPECT_EQ(s, "");
    bool b = false;
    EXPECT_TRUE(settings.GetSettingValByName("replaceExisting", b));
    EXPECT_TRUE(b);
    // `b` is still true from the lookup before, so the false below was really read. The spaces
    // around the word in the document are ignored, unlike those of a string.
    EXPECT_TRUE(settings.GetSettingValByName("off", b));
    EXPECT_FALSE(b);
    int i = 0;
    EXPECT_TRUE(settings.GetSettingValByName("ScoringGroup", i));
    EXPECT_EQ(i, -2);
    std::int64_t l = 0;
    EXPECT_TRUE(settings.GetSettingValByName("big", l));
    // The largest int64 must come through exactly; a detour through double would round it to 2^63.
    EXPECT_EQ(l, INT64_MAX);
    double d = 0.0;
    EXPECT_TRUE(settings.GetSettingValByName("eps", d));
    // Compared exactly: reading "1e-3" has to give the same double as the literal 0.001.
    EXPECT_EQ(d, 0.001);

    ZVSettings descriptor;
    ASSERT_TRUE(settings.GetSettingValByName("DBDescriptor", descriptor));
    EXPECT_TRUE(descriptor.GetSettingValByName("datasourceName", s));
    EXPECT_EQ(s, "CRV1");
    ZVSettings deeper;
    // Settings nest to further levels, each read by the same rules as the outermost one.
    ASSERT_TRUE(descriptor.GetSettingValByName("deeper", deeper));
    EXPECT_TRUE(deeper.GetSettingValByName("n", i));
    EXPECT_EQ(i, 7);

    std::vector<std::string> fields;
    EXPECT_TRUE(settings.GetSettingValByName("InputFieldList", fields));
    // The empty item in the middle counts as an empty string. Skipping it would move "C" to
    // position 1.
    EXPECT_EQ(fields, (std::vector<std::string>{"A", "", "C"}));
    EXPECT_TRUE(settings.GetSettingValByName("noFields", fields));
    // `fields` still held three names, so this also shows that an empty list replaces the output
    // and counts as found.
    EXPECT_TRUE(fields.empty());

    std::vector<ZVSettings> weights;
    ASSERT_TRUE(settings.GetSettingValByName("weights", weights));
    ASSERT_EQ(weights.size(), 2u);
    EXPECT_TRUE(weights[0].GetSettingValByName("value", s));
    EXPECT_EQ(s, "x");
    EXPECT_TRUE(weights[0].GetSettingValByName("probability", d));
    EXPECT_EQ(d, 0.25);
    // An item without settings keeps its place in the list as empty settings.
    EXPECT_TRUE(weights[1].Empty());

    std::vector<int> levels;
    EXPECT_TRUE(settings.GetSettingValByName("levels", levels));
    // The second item is written with spaces around the 0; list items of type int are trimmed like
    // a single int.
    EXPECT_EQ(levels, (std::vector<int>{1, 0}));
}

TEST(HostSettingsFactory, AnyRootAndEmptyDocument) {
    ZVSettings settings;
    int status = 0;
    EXPECT_EQ(
        Scan("<Whatever><Setting name=\"k\" type=\"int\">1</Setting></Whatever>", settings, status),
        0u);
    EXPECT_TRUE(settings.Has("k"));
    // A root without settings is valid and changes nothing, so "k" from the scan before is still
    // there.
    EXPECT_EQ(Scan("<Parameters/>", settings, status), 0u);
    EXPECT_TRUE(settings.Has("k"));
    EXPECT_EQ(status, 0);
}

TEST(HostSettingsFactory, SecondScanMergesIntoTheSameSettings) {
    ZVSettings settings;
    int status = 0;
    ASSERT_EQ(Scan(R"(<P><Setting name="a" type="string">1</Setting>
                       <Setting name="b" type="int">2</Setting>
                       <Setting name="n" type="settings"><Setting name="x" type="int">1</Setting>
                       </Setting></P>)",
                   settings, status),
              0u);
    // Covers the three ways a second document meets existing settings: "a" is not mentioned and
    // stays, "b" changes from int to string, and "c" is new.
    ASSERT_EQ(Scan(R"(<P><Setting name="b" type="string">two</Setting>
                       <Setting name="n" type="settings"><Setting name="y" type="int">2</Setting>
                       </Setting><Setting name="c" type="bool">true</Setting></P>)",
                   settings, status),
              0u);
    std::string s;
    EXPECT_TRUE(settings.GetSettingValByName("a", s));
    EXPECT_EQ(s, "1");
    EXPECT_TRUE(settings.GetSettingValByName("b", s));
    EXPECT_EQ(s, "two");
    EXPECT_TRUE(settings.Has("c"));
    // A nested setting is replaced whole.
    ZVSettings nested;
    ASSERT_TRUE(settings.GetSettingValByName("n", nested));
    EXPECT_FALSE(nested.Has("x"));
    EXPECT_TRUE(nested.Has("y"));
}

TEST(HostSettingsFactory, LaterSettingOfTheSameNameWins) {
    ZVSettings settings;
    int status = 0;
    // Within one document a repeated name is no error; the values are applied in document order.
    ASSERT_EQ(Scan(R"(<P><Setting name="k" type="int">1</Setting>
                       <Setting name="k" type="int">2</Setting></P>)",
                   settings, status),
              0u);
    int value = 0;
    EXPECT_TRUE(settings.GetSettingValByName("k", value));
    EXPECT_EQ(value, 2);
}

TEST(HostSettingsFactory, MalformedSettingLeavesSettingsUnchanged) {
    // The cases cover absent or empty names, absent, unknown or wrongly capitalised types, numbers
    // with a sign, fraction or tail that is not allowed, and elements where text or another
    // element belongs. 2147483648 and 9223372036854775808 are each one above the largest value of
    // their type, and 1e999 is beyond a double.
    const std::vector<std::string> bad = {
        R"(<Setting type="string">x</Setting>)",
        R"(<Setting name="" type="string">x</Setting>)",
        R"(<Setting name="k">x</Setting>)",
        R"(<Setting name="k" type="float">1</Setting>)",
        R"(<Setting name="k" type="String">x</Setting>)",
        R"(<Setting name="k" type="bool">1</Setting>)",
        R"(<Setting name="k" type="bool">True</Setting>)",
        R"(<Setting name="k" type="bool"></Setting>)",
        R"(<Setting name="k" type="int">12x</Setting>)",
        R"(<Setting name="k" type="int">+1</Setting>)",
        R"(<Setting name="k" type="int">1.0</Setting>)",
        R"(<Setting name="k" type="int">2147483648</Setting>)",
        R"(<Setting name="k" type="int"></Setting>)",
        R"(<Setting name="k" type="int64">9223372036854775808</Setting>)",
        R"(<Setting name="k" type="double">1,5</Setting>)",
        R"(<Setting name="k" type="double">1e999</Setting>)",
        R"(<Setting name="k" type="double">0.5x</Setting>)",
        R"(<Setting name="k" type="string"><b/></Setting>)",
        R"(<Setting name="k" type="intlist"><Item>1</Item><Item>x</Item></Setting>)",
        R"(<Setting name="k" type="stringlist"><Item>a</Item><Entry>b</Entry></Setting>)",
        R"(<Setting name="k" type="stringlist"><Item><b/></Item></Setting>)",
        R"(<Setting name="k" type="settings"><Item/></Setting>)",
        R"(<Setting name="k" type="settings"><Setting name="d" type="double">no</Setting></Setting>)",
        R"(<Setting name="k" type="settingslist"><Item><Setting name="v"/></Item></Setting>)",
        R"(<Other/>)",
    };
    for (const std::string& setting : bad) {
        ZVSettings settings;
        // Uses the name that most of the bad settings carry, so a value applied despite the error
        // would replace "before".
        settings.Set("k", "before");
        settings.Set("kept", 1);
        int status = 0;
        // The good setting ahead of the bad one must not be applied either.
        const std::string text =
            "<P><Setting name=\"good\" type=\"int\">3</Setting>" + setting + "</P>";
        // One bad setting, even deep inside a nested one, refuses the whole document. To keep that
        // promise, nothing may remain applied until every setting has been read.
        EXPECT_EQ(Scan(text, settings, status), 1u) << setting;
        EXPECT_EQ(status, kMalformedStatus) << setting;
        std::string value;
        EXPECT_TRUE(settings.GetSettingValByName("k", value)) << setting;
        EXPECT_EQ(value, "before") << setting;
        EXPECT_TRUE(settings.Has("kept")) << setting;
        EXPECT_FALSE(settings.Has("good")) << setting;
    }
}

TEST(HostSettingsFactory, DocumentWithoutContentIsMalformed) {
    // A document without a root, which parsing text cannot produce; the factory has to answer it
    // with a result code, not an exception.
    XMLDocument empty;
    ZVSettings settings;
    settings.Set("k", 1);
    int status = 0;
    EXPECT_EQ(ZVCommon_930::ZVSettingsFactory::MakeModelSettings(empty, settings, &status), 1u);
    EXPECT_EQ(status, kMalformedStatus);
    EXPECT_TRUE(settings.Has("k"));
    // The status pointer is optional, on the failure path too.
    EXPECT_EQ(ZVCommon_930::ZVSettingsFactory::MakeModelSettings(empty, settings, nullptr), 1u);
}

}  // namespace
