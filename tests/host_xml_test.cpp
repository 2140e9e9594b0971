// XML documents of the host layer: parsing, lookups, edits and writing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qxcomserv.h"

namespace {

// Takes the iterator by value and walks it to its end. An element without the attribute still adds
// an entry, an empty one, so the result has one value per element.
std::vector<std::string> Attributes(XMLElementIterator it, const std::string& attribute) {
    std::vector<std::string> values;
    while (it.hasMore()) {
        values.push_back(it.next().getAttribute(attribute));
    }
    return values;
}

// Collects the names in iteration order, which lets a test compare a whole list of elements at
// once.
std::vector<std::string> Names(XMLElementIterator it) {
    std::vector<std::string> names;
    while (it.hasMore()) {
        names.push_back(it.next().getName());
    }
    return names;
}

// Keeps the sections apart, where `getText` would join them into one string.
std::vector<std::string> Sections(XMLTextIterator it) {
    std::vector<std::string> texts;
    while (it.hasMore()) {
        texts.push_back(it.next());
    }
    return texts;
}

// Sends a document through the writer and the parser, so a mistake in either one shows as an
// exception or a difference.
XMLDocument Reparse(const XMLDocument& document) {
    return HostHelper::createFromContents(document.doc2string());
}

TEST(HostXmlParse, RejectsTextThatIsNotOneWellFormedDocument) {
    // These lack a root, leave a tag open or close the wrong one, omit quotes, have a second root
    // or text after the first, or repeat an attribute. The last one has a zero byte in its text
    // and needs the explicit length 10, as the literal alone would end at that byte.
    const std::vector<std::string> bad = {
        "",
        "   \n",
        "plain text",
        "<a>",
        "<a></b>",
        "<a x=1/>",
        "<a/><b/>",
        "<a/>trailing",
        "<a b=\"1\" b=\"2\"/>",
        "<?xml version=\"1.0\"?>",
        std::string("<a>x\0y</a>", 10),
    };
    for (const std::string& text : bad) {
        EXPECT_THROW(HostHelper::createFromContents(text), XMLException) << "text: " << text;
    }
}

TEST(HostXmlParse, AcceptsDeclarationCommentsAndSurroundingWhitespace) {
    // The line breaks and the comment beside the root are allowed and must not be mistaken for a
    // second root or for stray text.
    const XMLDocument document = HostHelper::createFromContents(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- note -->\n<Root a=\"1\"/>\n");
    ASSERT_TRUE(document.isValid());
    EXPECT_EQ(document.getRootElement().getName(), "Root");
    EXPECT_EQ(document.getRootElement().getAttribute("a"), "1");
}

TEST(HostXmlLookup, ElementsComeInDocumentOrderAcrossDepths) {
    // F0 holds F1 and F4; F1 holds G, with F2 inside, and then F3. Numbering follows the start
    // tags, so document order reads 0 to 4.
    const XMLDocument document = HostHelper::createFromContents(
        "<F n=\"0\"><F n=\"1\"><G><F n=\"2\"/></G><F n=\"3\"/></F><F n=\"4\"/></F>");
    const XMLElement root = document.getRootElement();

    // The document's lookups include the root, an element's only its descendants.
    EXPECT_EQ(Attributes(document.getElements("F"), "n"),
              (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(document.getElement("F").getAttribute("n"), "0");
    EXPECT_EQ(Attributes(root.getElements("F"), "n"),
              (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(root.getElement("F").getAttribute("n"), "1");
    // From F1 the first match is F2. It sits one level deeper than F3 but starts earlier, so a
    // search level by level would wrongly give 3.
    EXPECT_EQ(root.getElement("F").getElement("F").getAttribute("n"), "2");
    // Only direct children are listed here, F1 and F4, not the matches further down.
    EXPECT_EQ(Names(root.getChildElements()), (std::vector<std::string>{"F", "F"}));
}

TEST(HostXmlLookup, IteratorPastItsEndThrows) {
    // The new document is a temporary that is gone after this statement, so the iterator must not
    // depend on it still existing.
    XMLElementIterator it = HostHelper::createNew("R").getElements("none");
    EXPECT_FALSE(it.hasMore());
    EXPECT_THROW(it.next(), XMLException);
    XMLTextIterator texts = HostHelper::createNew("R").getRootElement().getTextSections();
    EXPECT_FALSE(texts.hasMore());
    EXPECT_THROW(texts.next(), XMLException);
}

TEST(HostXmlLookup, AbsentElementReadsEmptyAndRefusesChanges) {
    const XMLDocument document = HostHelper::createFromContents("<R><A/></R>");
    // A lookup without a match gives an invalid element rather than throwing, so callers can chain
    // reads and test the outcome once.
    XMLElement absent = document.getElement("Missing");
    ASSERT_FALSE(absent.isValid());
    EXPECT_FALSE(XMLElement().isValid());

    EXPECT_EQ(absent.getName(), "");
    EXPECT_EQ(absent.getAttribute("x"), "");
    std::string text = "kept";
    // This form reports absence by its return value and leaves the text alone, while the form
    // above gives an empty string.
    EXPECT_FALSE(absent.getAttribute("x", text));
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(absent.getText(), "");
    EXPECT_FALSE(absent.getElement("A").isValid());
    EXPECT_FALSE(absent.getElements("A").hasMore());
    EXPECT_FALSE(absent.getChildElements().hasMore());
    EXPECT_FALSE(absent.getTextSections().hasMore());

    const XMLElement a = document.getElement("A");
    // Changes are refused loudly, since an edit to an element that belongs to no document would be
    // lost without notice.
    EXPECT_THROW(absent.addElement("B"), XMLException);
    EXPECT_THROW(absent.addAttribute("x", "1"), XMLException);
    EXPECT_THROW(absent.addAttribute("x", std::int64_t{1}), XMLException);
    EXPECT_THROW(absent.addText("t"), XMLException);
    EXPECT_THROW(absent.insertElementBefore("B", a), XMLException);
    EXPECT_EQ(document.doc2string(), Reparse(document).doc2string());
}

TEST(HostXmlLookup, EmptyDocumentHasNoRoot) {
    // A default document has no tree; lookups on it find nothing instead of throwing.
    const XMLDocument document;
    EXPECT_FALSE(document.isValid());
    EXPECT_FALSE(document.getRootElement().isValid());
    EXPECT_FALSE(document.getElement("R").isValid());
    EXPECT_FALSE(document.getElements("R").hasMore());
}

TEST(HostXmlLookup, ElementKeepsItsDocumentAlive) {
    // Declared outside the block so that it outlives the document it is taken from.
    XMLElement kept;
    {
        const XMLDocument document = HostHelper::createFromContents("<R><A v=\"x\">t</A></R>");
        kept = document.getElement("A");
    }
    EXPECT_EQ(kept.getAttribute("v"), "x");
    EXPECT_EQ(kept.getText(), "t");
    // Not just readable: the element can still be changed after its document object has gone.
    kept.addElement("B");
}

TEST(HostXmlAttributes, AbsentAndTypedReads) {
    const XMLDocument document = HostHelper::createFromContents(
        "<R i=\"-42\" big=\"9223372036854775807\" d=\"2.5e-3\" bad=\"12x\" empty=\"\" "
        "huge=\"99999999999999999999\"/>");
    const XMLElement root = document.getRootElement();

    EXPECT_EQ(root.getAttribute("missing"), "");
    std::string text = "kept";
    EXPECT_FALSE(root.getAttribute("missing", text));
    EXPECT_EQ(text, "kept");
    // A present but empty attribute counts as found and overwrites the text, which separates it
    // from a missing one.
    EXPECT_TRUE(root.getAttribute("empty", text));
    EXPECT_EQ(text, "");

    std::int64_t integer = 7;
    EXPECT_TRUE(root.getAttribute("i", integer));
    EXPECT_EQ(integer, -42);
    EXPECT_TRUE(root.getAttribute("big", integer));
    EXPECT_EQ(integer, INT64_MAX);
    double real = 7.0;
    EXPECT_TRUE(root.getAttribute("d", real));
    EXPECT_DOUBLE_EQ(real, 0.0025);
    // Text that is an integer can also be read as a double; the other way round, "2.5e-3" is
    // refused as an integer below.
    EXPECT_TRUE(root.getAttribute("i", real));
    EXPECT_DOUBLE_EQ(real, -42.0);

    // Covers trailing characters, no digits, no attribute, a number above the int64 range and a
    // fraction with exponent. Each leaves the output at 7, so a caller can preset a default.
    for (const char* unreadable : {"bad", "empty", "missing", "huge", "d"}) {
        std::int64_t untouched = 7;
        EXPECT_FALSE(root.getAttribute(unreadable, untouched)) << unreadable;
        EXPECT_EQ(untouched, 7) << unreadable;
    }
    // "huge" is not in this list: 99999999999999999999 is too large for an int64 but well inside
    // the range of a double.
    for (const char* unreadable : {"bad", "empty", "missing"}) {
        double untouched = 7.0;
        EXPECT_FALSE(root.getAttribute(unreadable, untouched)) << unreadable;
        EXPECT_EQ(untouched, 7.0) << unreadable;
    }
}

TEST(HostXmlAttributes, AddingAnExistingNameReplacesItsValue) {
    XMLDocument document = HostHelper::createNew("R");
    XMLElement root = document.getRootElement();
    root.addAttribute("a", "first");
    root.addAttribute("b", std::int64_t{-9000000000});
    // The new value takes over the old attribute's place, so "a" is still written ahead of "b".
    root.addAttribute("a", "second");
    // A plain int has to be accepted beside the int64 used above.
    root.addAttribute("b", 3);

    EXPECT_EQ(root.getAttribute("a"), "second");
    EXPECT_EQ(root.getAttribute("b"), "3");
    EXPECT_EQ(document.doc2string(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><R a=\"second\" b=\"3\"/>");

    // The smallest int64 has no positive counterpart, so turning it into text by negating it first
    // would overflow.
    root.addAttribute("c", std::int64_t{INT64_MIN});
    EXPECT_EQ(root.getAttribute("c"), "-9223372036854775808");
}

TEST(HostXmlText, SectionsAreReadJoinedAndDeleted) {
    XMLDocument document =
        HostHelper::createFromContents("<Sql>SELECT a<![CDATA[, b < c]]> FROM t<X/>tail</Sql>");
    XMLElement sql = document.getRootElement();
    // CDATA starts a section of its own and the child element separates the last two, which makes
    // four. Joining adds nothing between them, hence "ttail".
    EXPECT_EQ(Sections(sql.getTextSections()),
              (std::vector<std::string>{"SELECT a", ", b < c", " FROM t", "tail"}));
    EXPECT_EQ(sql.getText(), "SELECT a, b < c FROM ttail");

    // Read each section and delete it right away, then put new text in.
    std::string joined;
    XMLTextIterator it = sql.getTextSections();
    while (it.hasMore()) {
        joined += it.next();
        // Deleting must not disturb the walk. If the iterator then moved on by one section too
        // many, `joined` would lack every second text.
        it.deleteCurrentItem();
    }
    EXPECT_EQ(joined, "SELECT a, b < c FROM ttail");
    EXPECT_EQ(sql.getText(), "");
    // Only the text sections were removed; the child element between them stays, and the new text
    // is placed after it.
    EXPECT_TRUE(sql.getElement("X").isValid());
    sql.addText("SELECT 1");
    EXPECT_EQ(document.doc2string(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Sql><X/>SELECT 1</Sql>");
}

TEST(HostXmlText, DeletingWithoutACurrentSectionThrows) {
    XMLDocument document = HostHelper::createFromContents("<R>a</R>");
    XMLTextIterator it = document.getRootElement().getTextSections();
    // Nothing has been read yet, so there is no current section. A second delete after the same
    // `next` fails for the same reason.
    EXPECT_THROW(it.deleteCurrentItem(), XMLException);
    it.next();
    it.deleteCurrentItem();
    EXPECT_THROW(it.deleteCurrentItem(), XMLException);
    EXPECT_THROW(XMLTextIterator().deleteCurrentItem(), XMLException);
}

TEST(HostXmlText, SectionRemovedThroughAnotherIteratorIsSkippedSafely) {
    XMLDocument document = HostHelper::createFromContents("<R>a<![CDATA[b]]></R>");
    XMLElement root = document.getRootElement();
    XMLTextIterator first = root.getTextSections();
    // Created before the deletion, so it still counts the section that the other iterator is about
    // to remove.
    XMLTextIterator second = root.getTextSections();
    first.next();
    first.deleteCurrentItem();

    // The removed section still takes its turn but reads as empty; the following call then gives
    // "b", so no remaining text is lost.
    EXPECT_EQ(second.next(), "");
    EXPECT_EQ(second.next(), "b");
    second.deleteCurrentItem();
    EXPECT_EQ(root.getText(), "");
}

TEST(HostXmlEdit, InsertElementBeforeAChild) {
    XMLDocument document = HostHelper::createFromContents(
        "<Statement><Properties/><Sql>SELECT 1</Sql><Bindings/></Statement>");
    XMLElement statement = document.getRootElement();
    const XMLElement sql = statement.getElement("Sql");

    // Each call inserts directly before "Sql", so the second PreSql lands after the first one. The
    // call returns the new element, which is what makes the chain possible, and `sql` stays usable
    // as the anchor throughout.
    statement.insertElementBefore("PreSql", sql).addElement("Execute").addText("first");
    statement.insertElementBefore("PreSql", sql).addElement("Execute").addText("second");
    statement.addElement("PostSql");

    EXPECT_EQ(
        Names(statement.getChildElements()),
        (std::vector<std::string>{"Properties", "PreSql", "PreSql", "Sql", "Bindings", "PostSql"}));
    // An element's text is only its own, not that of its children: "first" belongs to Execute.
    EXPECT_EQ(statement.getElement("PreSql").getText(), "");
    EXPECT_EQ(statement.getElement("PreSql").getElement("Execute").getText(), "first");
}

TEST(HostXmlEdit, InsertBeforeSomethingNotAChildThrows) {
    XMLDocument document = HostHelper::createFromContents("<R><A><B/></A></R>");
    XMLElement root = document.getRootElement();
    const XMLDocument other = HostHelper::createFromContents("<R><A/></R>");

    // The anchors are a grandchild, a child of another document, an invalid element and the parent
    // itself. None is a direct child, so there is no place to insert.
    EXPECT_THROW(root.insertElementBefore("X", root.getElement("B")), XMLException);
    EXPECT_THROW(root.insertElementBefore("X", other.getElement("A")), XMLException);
    EXPECT_THROW(root.insertElementBefore("X", XMLElement()), XMLException);
    EXPECT_THROW(root.insertElementBefore("X", root), XMLException);
    // A refused insertion leaves no half-added element behind.
    EXPECT_EQ(Names(root.getChildElements()), (std::vector<std::string>{"A"}));
}

TEST(HostXmlEdit, NamesThatCannotBeWrittenAreRefused) {
    EXPECT_THROW(HostHelper::createNew(""), XMLException);
    EXPECT_THROW(HostHelper::createNew("1abc"), XMLException);
    XMLDocument document = HostHelper::createNew("R");
    XMLElement root = document.getRootElement();
    // An empty name, a space, characters that would end the tag or the value, a leading hyphen and
    // a slash. Written out, each would give text that could not be parsed back.
    for (const char* name : {"", "a b", "a>b", "a\"", "-x", "x/y"}) {
        EXPECT_THROW(root.addElement(name), XMLException) << name;
        EXPECT_THROW(root.addAttribute(name, "v"), XMLException) << name;
    }
    // Colon, hyphen, dot, digit and underscore are allowed once the name has started properly, and
    // an underscore may also start it.
    root.addElement("ns:el-1.x_y");
    root.addAttribute("_a-1.b", "v");
    EXPECT_NO_THROW(Reparse(document));
}

TEST(HostXmlWrite, HostileTextsRoundTrip) {
    // The texts hold markup characters, CDATA endings, text that looks like entities, control
    // characters and outer whitespace. Carriage returns are the subtle case: an XML parser turns
    // them into line feeds when they stand raw in the document, so the writer must encode them.
    const std::vector<std::string> texts = {
        "",
        "a & b && c",
        "<tag attr=\"x\">",
        "]]>",
        "x]]>y]]]]>z",
        "<![CDATA[inner]]>",
        "quote \" and apostrophe '",
        "&amp; &lt; &#65; &unknown;",
        "line\nfeed",
        "carriage\r\nreturn\r",
        "tab\there",
        "\x01\x02\x1f control",
        "  leading and trailing  ",
        " ",
        "\n\t\n",
        "\xc3\xbcnicode \xe2\x82\xac",
        "SELECT \"A\", 'b' FROM \"T\" WHERE x < 3 AND y > 2",
    };
    for (const std::string& text : texts) {
        XMLDocument document = HostHelper::createNew("R");
        XMLElement element = document.getRootElement().addElement("Sql");
        element.addText(text);
        // The same text goes through an attribute too, where other rules apply: quotes end the
        // value, and raw tabs and line feeds are normalised to spaces on reading.
        element.addAttribute("value", text);

        const std::string written = document.doc2string();
        XMLDocument parsed;
        ASSERT_NO_THROW(parsed = HostHelper::createFromContents(written)) << written;
        EXPECT_EQ(parsed.getElement("Sql").getText(), text) << written;
        EXPECT_EQ(parsed.getElement("Sql").getAttribute("value"), text) << written;
        // Writing the parsed document again gives identical text, so repeated round trips do not
        // pile up escapes.
        EXPECT_EQ(parsed.doc2string(), written);
    }
}

TEST(HostXmlWrite, DeclarationThenCompactTree) {
    XMLDocument document = HostHelper::createNew("StatusDetail");
    XMLElement diagnostic = document.getRootElement().addElement("Diagnostic");
    diagnostic.addAttribute("code", 100);
    diagnostic.addElement("Parameter").addText("42");
    // An element without content is written in the short form, with no separate end tag.
    diagnostic.addElement("Parameter");
    EXPECT_EQ(document.doc2string(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><StatusDetail><Diagnostic code=\"100\">"
              "<Parameter>42</Parameter><Parameter/></Diagnostic></StatusDetail>");
    EXPECT_EQ(HostHelper::doc2string(document), document.doc2string());
}

TEST(HostXmlWrite, IndentedInputKeepsTextsByteExact) {
    const std::string sql = "SELECT a,\n       b\n  FROM \"T\"\n WHERE a <> 'x'  ";
    std::string escaped;
    // Only the angle brackets are escaped; the quotes in this statement may stand as they are in
    // element text.
    for (char c : sql) {
        escaped += c == '<'   ? std::string("&lt;")
                   : c == '>' ? std::string("&gt;")
                              : std::string(1, c);
    }
    const std::string input = "<SqlGeneration>\n  <Statement>\n    <Sql>" + escaped +
                              "</Sql>\n    <PreSql>\n      <Execute> </Execute>\n    </PreSql>\n"
                              "  </Statement>\n</SqlGeneration>\n";
    XMLDocument document = HostHelper::createFromContents(input);
    EXPECT_EQ(document.getElement("Sql").getText(), sql);
    // A single space is kept, because it is the whole content of an element without children.
    EXPECT_EQ(document.getElement("Execute").getText(), " ");
    // The line breaks and indentation between child elements do not count as text of the
    // surrounding element.
    EXPECT_EQ(document.getElement("Statement").getText(), "");

    // The texts must also survive being written, where any indentation added inside an element
    // would change them.
    const XMLDocument again = Reparse(document);
    EXPECT_EQ(again.getElement("Sql").getText(), sql);
    EXPECT_EQ(again.getElement("Execute").getText(), " ");
}

}  // namespace
