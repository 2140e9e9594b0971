/*
 * Scans SQL text for a handful of statement forms and takes them apart or rewrites them, without a
 * full SQL parser. parseCall reads a procedure call and hands its literal to parseParameterList;
 * the other entry points recognize version queries and CREATE ... AS, add length checks to CREATE
 * TABLE and unwrap date and time escapes. An empty optional means that the statement is not of
 * that form or needs no change, while a recognized but wrong call throws SqlError 42000. Code that
 * splits or rewrites text steps over quoted parts whole, so that commas and parentheses inside
 * them do not count.
 */
#include "sqltext.h"

#include <algorithm>
#include <cctype>

namespace crvsim {

namespace {

// The cast matters: isspace is undefined for a negative char, which a UTF-8 byte can be.
bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool isWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// A cursor over text it does not own, so the text must outlive it. pos_ must not pass the size,
// because keyword subtracts it from the size in unsigned arithmetic.
class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s) {}

    void skipSpace() {
        while (pos_ < s_.size() && isSpace(s_[pos_]))
            ++pos_;
    }
    bool atEnd() const { return pos_ >= s_.size(); }
    // The rest is only blanks and semicolons.
    bool onlyTerminatorLeft() const {
        for (std::size_t i = pos_; i < s_.size(); ++i)
            if (!isSpace(s_[i]) && s_[i] != ';')
                return false;
        return true;
    }
    // Gives a zero character at the end, so callers can compare without a bounds check.
    char peek() const { return atEnd() ? '\0' : s_[pos_]; }
    // Consumes a keyword (case-insensitive, whole word) after blanks.
    bool keyword(std::string_view word) {
        // The word must be given in upper case, since only the text is converted. A miss moves
        // past the blanks but consumes nothing else, so alternatives can be tried one after
        // another.
        skipSpace();
        if (s_.size() - pos_ < word.size())
            return false;
        for (std::size_t i = 0; i < word.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(s_[pos_ + i])) != word[i])
                return false;
        std::size_t end = pos_ + word.size();
        // Keeps CALLS from matching CALL.
        if (end < s_.size() && isWordChar(s_[end]))
            return false;
        pos_ = end;
        return true;
    }
    bool punct(char c) {
        skipSpace();
        if (peek() != c)
            return false;
        ++pos_;
        return true;
    }
    std::size_t pos() const { return pos_; }
    void setPos(std::size_t p) { pos_ = p; }
    std::string_view text() const { return s_; }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

[[noreturn]] void malformed(const std::string& what) {
    throw SqlError("42000", "malformed procedure call: " + what);
}

// A procedure name: word characters and dots ("crv..NAME", "TELM.NAME").
std::string procedureName(Scanner& sc) {
    sc.skipSpace();
    std::size_t start = sc.pos();
    std::string_view t = sc.text();
    std::size_t p = start;
    while (p < t.size() && (isWordChar(t[p]) || t[p] == '.'))
        ++p;
    sc.setPos(p);
    // Empty when no such character follows; parseCall refuses that for CALL and lets a SELECT pass
    // as no call.
    return std::string(t.substr(start, p - start));
}

// A name counts when it has two dots in a row or something after the TELM. prefix, written all in
// upper or all in lower case. The size test rejects the bare prefix.
bool isPackageName(const std::string& name) {
    return name.find("..") != std::string::npos ||
           (name.size() > 5 &&
            (name.compare(0, 5, "TELM.") == 0 || name.compare(0, 5, "telm.") == 0));
}

// Blanks are not word characters, so in a=1, b=2 the second name is refused for its leading blank.
bool validParameterName(std::string_view n) {
    if (n.empty() || std::isdigit(static_cast<unsigned char>(n[0])))
        return false;
    for (char c : n)
        if (!isWordChar(c))
            return false;
    return true;
}

}  // namespace

// Works in two passes: cut the content at commas outside double quotes, then split each item at
// its relation. From a=1,b>="x,y" come a, Eq, 1 and b, Ge, "x,y", the last value with its quotes
// kept. Empty content is a valid empty list.
std::vector<Parameter> parseParameterList(std::string_view content) {
    std::vector<Parameter> out;
    if (content.empty())
        return out;
    std::vector<std::string_view> items;
    std::size_t start = 0;
    bool quoted = false;
    // Runs one past the last character so that the final item is closed too.
    for (std::size_t i = 0; i <= content.size(); ++i) {
        if (i == content.size()) {
            if (quoted)
                malformed("unbalanced double quote in '" + std::string(content) + "'");
            items.push_back(content.substr(start));
        } else if (content[i] == '"') {
            // A doubled quote flips the flag twice and so leaves it as it was.
            quoted = !quoted;
        } else if (!quoted && content[i] == ',') {
            items.push_back(content.substr(start, i - start));
            start = i + 1;
        }
    }
    for (std::string_view item : items) {
        // Catches a=1,,b=2 and a trailing comma alike.
        if (item.empty())
            malformed("empty parameter in '" + std::string(content) + "'");
        // The search stops at a quote too, so a relation inside a quoted part is not taken for the
        // item's own.
        std::size_t op = 0;
        while (op < item.size() && item[op] != '=' && item[op] != '<' && item[op] != '>' &&
               item[op] != '!' && item[op] != '"')
            ++op;
        if (op == item.size() || item[op] == '"')
            malformed("parameter without value: '" + std::string(item) + "'");
        Parameter p;
        p.name = std::string(item.substr(0, op));
        if (!validParameterName(p.name))
            malformed("bad parameter name '" + p.name + "' in '" + std::string(item) + "'");
        std::string_view rest = item.substr(op);
        std::size_t len = 1;
        // Two-character relations are tested first, or <= would be read as < with a value that
        // starts with =.
        if (rest.substr(0, 2) == "<=") {
            p.relation = Relation::Le;
            len = 2;
        } else if (rest.substr(0, 2) == ">=") {
            p.relation = Relation::Ge;
            len = 2;
        } else if (rest.substr(0, 2) == "!=") {
            p.relation = Relation::Ne;
            len = 2;
        } else if (rest[0] == '=') {
            p.relation = Relation::Eq;
        } else if (rest[0] == '<') {
            p.relation = Relation::Lt;
        } else if (rest[0] == '>') {
            p.relation = Relation::Gt;
        } else {
            // Only a ! without = after it gets here.
            malformed("bad relation in '" + std::string(item) + "'");
        }
        // May be empty, as for the item a= with nothing behind it.
        p.value = std::string(rest.substr(len));
        out.push_back(std::move(p));
    }
    return out;
}

// Returns nothing for text that is not a call; once the text counts as one, a mistake throws. CALL
// settles this at once, SELECT only after a package name, a parenthesis and a single quote.
std::optional<CallText> parseCall(std::string_view sql) {
    Scanner sc(sql);
    CallText call;
    if (sc.keyword("CALL")) {
        call.form = Form::Call;
    } else if (sc.keyword("SELECT")) {
        call.form = Form::Function;
    } else {
        return std::nullopt;
    }
    call.procedure = procedureName(sc);
    if (call.form == Form::Function) {
        // Only SELECT <package function>('...') is a call; any other select goes to SQLite.
        std::size_t save = sc.pos();
        if (!isPackageName(call.procedure) || !sc.punct('('))
            return std::nullopt;
        sc.skipSpace();
        if (sc.peek() != '\'')
            return std::nullopt;
        // Back to just after the name, so that both forms go through the same checks below.
        sc.setPos(save);
    }
    if (call.procedure.empty())
        malformed("no procedure name");
    if (!sc.punct('('))
        malformed("expected ( after " + call.procedure);
    sc.skipSpace();
    std::string content;
    if (sc.punct(')'))
        malformed("expected one literal argument for " + call.procedure);
    if (sc.peek() != '\'')
        malformed("expected one literal argument for " + call.procedure);
    std::string_view t = sc.text();
    std::size_t p = sc.pos() + 1;
    bool closed = false;
    // Copies the literal with each doubled quote as one: 'a=''x''' gives a='x'. A lone quote ends
    // it.
    while (p < t.size()) {
        if (t[p] == '\'') {
            if (p + 1 < t.size() && t[p + 1] == '\'') {
                content += '\'';
                p += 2;
                continue;
            }
            closed = true;
            ++p;
            break;
        }
        content += t[p++];
    }
    if (!closed)
        malformed("unterminated literal for " + call.procedure);
    sc.setPos(p);
    if (!sc.punct(')'))
        malformed("expected ) after the literal of " + call.procedure);
    // A FROM clause or a second statement after the call is refused here.
    if (!sc.onlyTerminatorLeft())
        malformed("unexpected text after the call of " + call.procedure);
    call.params = parseParameterList(content);
    return call;
}

bool isVersionQuery(std::string_view sql) {
    Scanner sc(sql);
    if (!sc.keyword("SELECT") || !sc.keyword("VERSION") || !sc.keyword("FROM"))
        return false;
    sc.skipSpace();
    std::size_t p = sc.pos();
    std::string_view rest = sql.substr(p);
    std::string_view target = "crvm..product";
    if (rest.size() < target.size())
        return false;
    for (std::size_t i = 0; i < target.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(rest[i])) != target[i])
            return false;
    // Rejects a longer name such as crvm..products.
    if (rest.size() > target.size() && isWordChar(rest[target.size()]))
        return false;
    sc.setPos(p + target.size());
    return sc.onlyTerminatorLeft();
}

// A plain search for crvm.. in any case, without regard to literals or word limits, so a match
// says that the text occurs and not what it refers to.
bool mentionsVersionSchema(std::string_view sql) {
    // Written with i + 6 because size - 6 would wrap around for shorter text.
    for (std::size_t i = 0; i + 6 <= sql.size(); ++i) {
        std::string_view w = sql.substr(i, 6);
        if (std::tolower(static_cast<unsigned char>(w[0])) == 'c' &&
            std::tolower(static_cast<unsigned char>(w[1])) == 'r' &&
            std::tolower(static_cast<unsigned char>(w[2])) == 'v' &&
            std::tolower(static_cast<unsigned char>(w[3])) == 'm' && w[4] == '.' && w[5] == '.')
            return true;
    }
    return false;
}

// Accepts CREATE TABLE or VIEW, a name, AS, a select in parentheses and an optional WITH DATA,
// followed by nothing but blanks and semicolons. A quoted name keeps its quotes as written.
std::optional<CreateAs> parseCreateAs(std::string_view sql) {
    Scanner sc(sql);
    CreateAs out;
    if (!sc.keyword("CREATE"))
        return std::nullopt;
    if (sc.keyword("VIEW")) {
        out.view = true;
    } else if (!sc.keyword("TABLE")) {
        return std::nullopt;
    }
    sc.skipSpace();
    std::string_view t = sc.text();
    std::size_t p = sc.pos();
    std::size_t start = p;
    if (p < t.size() && t[p] == '"') {
        ++p;
        while (p < t.size()) {
            if (t[p] == '"') {
                if (p + 1 < t.size() && t[p + 1] == '"') {
                    p += 2;
                    continue;
                }
                break;
            }
            ++p;
        }
        if (p >= t.size())
            return std::nullopt;
        ++p;
    } else {
        while (p < t.size() && (isWordChar(t[p]) || t[p] == '.' || t[p] == '$'))
            ++p;
    }
    if (p == start)
        return std::nullopt;
    out.name = std::string(t.substr(start, p - start));
    sc.setPos(p);
    if (!sc.keyword("AS"))
        return std::nullopt;
    if (!sc.punct('('))
        return std::nullopt;
    // Find the matching parenthesis, skipping literals and quoted identifiers.
    std::size_t open = sc.pos();
    // The opening parenthesis is already consumed, so the count starts at 1.
    int depth = 1;
    p = open;
    while (p < t.size() && depth > 0) {
        char c = t[p];
        if (c == '\'' || c == '"') {
            ++p;
            while (p < t.size()) {
                if (t[p] == c) {
                    if (p + 1 < t.size() && t[p + 1] == c) {
                        p += 2;
                        continue;
                    }
                    break;
                }
                ++p;
            }
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
            // Leaves p on the closing parenthesis, so the select ends just before it and scanning
            // resumes at p + 1.
            if (depth == 0)
                break;
        }
        ++p;
    }
    if (depth != 0)
        return std::nullopt;
    out.select = std::string(t.substr(open, p - open));
    sc.setPos(p + 1);
    if (sc.keyword("WITH")) {
        // DATA must follow WITH directly; for WITH NO DATA the statement is not taken.
        if (!sc.keyword("DATA"))
            return std::nullopt;
        out.withData = true;
    }
    if (!sc.onlyTerminatorLeft())
        return std::nullopt;
    return out;
}

namespace {

// The end of a quoted part starting at `i` (a literal or quoted identifier), just past its
// closing quote; the end of the text when it is not closed.
std::size_t skipQuoted(std::string_view t, std::size_t i) {
    // t[i] must be an opening quote. A bracket closes with a different character and knows no
    // doubling, hence the extra test on close below.
    const char close = t[i] == '[' ? ']' : t[i];
    std::size_t p = i + 1;
    while (p < t.size()) {
        if (t[p] == close) {
            if (close != ']' && p + 1 < t.size() && t[p + 1] == close) {
                p += 2;
                continue;
            }
            return p + 1;
        }
        ++p;
    }
    return t.size();
}

bool isQuote(char c) {
    return c == '\'' || c == '"' || c == '`' || c == '[';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// The word must be in upper case. The look at the next character keeps a column named unique_id
// from passing for a UNIQUE constraint.
bool startsWithWord(std::string_view s, std::string_view word) {
    if (s.size() < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(s[i])) != word[i])
            return false;
    return s.size() == word.size() || !isWordChar(s[word.size()]);
}

// The check for one column definition: nothing when its type is not a character type with a
// length.
std::string lengthCheck(std::string_view definition) {
    // For name VARCHAR(20) NOT NULL the column is name and the limit 20, which gives CHECK
    // (length(name) <= 20) under a constraint name made of lengthCheckPrefix, 20 and the column. A
    // NULL value passes such a check in SQLite.
    std::string_view d = trimmed(definition);
    if (d.empty())
        return {};
    // Table constraints share the list with the columns but have no type to limit.
    for (std::string_view word : {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"})
        if (startsWithWord(d, word))
            return {};
    std::size_t p = 0;
    if (isQuote(d[0])) {
        p = skipQuoted(d, 0);
    } else {
        while (p < d.size() && (isWordChar(d[p]) || d[p] == '$'))
            ++p;
    }
    if (p == 0)
        return {};
    const std::string_view column = d.substr(0, p);
    // The type name: the words up to its parenthesis.
    std::size_t open = p;
    while (open < d.size() && (isWordChar(d[open]) || isSpace(d[open])))
        ++open;
    if (open >= d.size() || d[open] != '(')
        return {};
    std::string type;
    for (char c : d.substr(p, open - p))
        type += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Takes in VARCHAR, NCHAR and CHARACTER VARYING, while DECIMAL(10,2) drops out.
    if (type.find("CHAR") == std::string::npos)
        return {};
    std::size_t q = open + 1;
    while (q < d.size() && isSpace(d[q]))
        ++q;
    std::size_t digits = q;
    while (digits < d.size() && std::isdigit(static_cast<unsigned char>(d[digits])))
        ++digits;
    // No digits, as in VARCHAR(MAX), or more than nine of them give no check.
    if (digits == q || digits - q > 9)
        return {};
    const std::string length(d.substr(q, digits - q));
    // lengthError in sqlite_util.cpp splits this name at the first blank after the prefix, so a
    // change to the layout must be made in both places.
    std::string name = std::string(lengthCheckPrefix) + length + " " + std::string(column);
    std::string quotedName = "\"";
    for (char c : name) {
        // The column may bring double quotes of its own, which have to be doubled inside the
        // quoted constraint name.
        if (c == '"')
            quotedName += '"';
        quotedName += c;
    }
    quotedName += '"';
    return " CONSTRAINT " + quotedName + " CHECK (length(" + std::string(column) + ") <= " +
           length + ")";
}

}  // namespace

// An empty result tells the caller that no check was added; new text comes back only when at least
// one was.
std::optional<std::string> addLengthChecks(std::string_view sql) {
    Scanner sc(sql);
    if (!sc.keyword("CREATE"))
        return std::nullopt;
    // Whole-word matching makes TEMP miss on TEMPORARY, so that is tried next. Both are optional,
    // so the second result is ignored.
    if (!sc.keyword("TEMP"))
        sc.keyword("TEMPORARY");
    if (!sc.keyword("TABLE"))
        return std::nullopt;
    if (sc.keyword("IF") && !(sc.keyword("NOT") && sc.keyword("EXISTS")))
        return std::nullopt;
    sc.skipSpace();
    std::string_view t = sc.text();
    // The table name, possibly qualified, then at once the parenthesis of the definitions
    // (so "CREATE TABLE x AS ..." is left alone).
    std::size_t p = sc.pos();
    // One round for each part of a name such as main.t; an empty part ends the attempt.
    for (;;) {
        const std::size_t part = p;
        if (p < t.size() && isQuote(t[p])) {
            p = skipQuoted(t, p);
        } else {
            while (p < t.size() && (isWordChar(t[p]) || t[p] == '$'))
                ++p;
        }
        if (p == part)
            return std::nullopt;
        if (p < t.size() && t[p] == '.') {
            ++p;
            continue;
        }
        break;
    }
    while (p < t.size() && isSpace(t[p]))
        ++p;
    if (p >= t.size() || t[p] != '(')
        return std::nullopt;
    std::string out(t.substr(0, p + 1));
    std::size_t start = p + 1;
    // Counts the parentheses open inside the list, so the list's own level is 0.
    int depth = 0;
    bool changed = false;
    for (std::size_t i = start; i < t.size();) {
        char c = t[i];
        if (isQuote(c)) {
            i = skipQuoted(t, i);
            continue;
        }
        // The decrement below runs for every closing parenthesis, and finding 0 before it means
        // that the list itself ends. In a CHAR(3), b DECIMAL(10,2) the first comma is at depth 0
        // and splits, the second is at depth 1 and does not.
        if (c == '(') {
            ++depth;
        } else if ((c == ',' && depth == 0) || (c == ')' && depth-- == 0)) {
            std::string_view definition = t.substr(start, i - start);
            std::string check = lengthCheck(definition);
            std::string_view kept = definition;
            // The check goes right behind the last word of the definition; blanks or line breaks
            // before the comma stay after it.
            while (!kept.empty() && isSpace(kept.back()))
                kept.remove_suffix(1);
            out.append(kept);
            out.append(check);
            out.append(definition.substr(kept.size()));
            changed = changed || !check.empty();
            out += c;
            if (c == ')') {
                // What follows the list, such as WITHOUT ROWID, is copied unchanged.
                out.append(t.substr(i + 1));
                if (!changed)
                    return std::nullopt;
                return out;
            }
            start = i + 1;
        }
        ++i;
    }
    // The list was never closed, so no rewritten text is given.
    return std::nullopt;
}

// Turns the ODBC escapes for timestamp, date and time into their bare literal, so {d 'x'} becomes
// 'x'. Text that only resembles one is copied as it stands.
std::string translateEscapes(std::string_view sql) {
    if (sql.find('{') == std::string_view::npos)
        return std::string(sql);
    std::string out;
    // The result is never longer than the input, so this one allocation is enough.
    out.reserve(sql.size());
    std::size_t i = 0;
    while (i < sql.size()) {
        char c = sql[i];
        if (c == '\'' || c == '"') {
            // Copy a literal or quoted identifier whole.
            std::size_t j = i + 1;
            while (j < sql.size()) {
                if (sql[j] == c) {
                    if (j + 1 < sql.size() && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // For an unclosed quote j is already at the end, and j + 1 would lie outside the text.
            j = std::min(j + 1, sql.size());
            out.append(sql.substr(i, j - i));
            i = j;
            continue;
        }
        if (c == '{') {
            // A separate scanner reads ahead without moving i, so on a miss the brace is copied
            // below as an ordinary character.
            Scanner sc(sql);
            sc.setPos(i + 1);
            if (sc.keyword("TS") || sc.keyword("D") || sc.keyword("T")) {
                sc.skipSpace();
                std::size_t start = sc.pos();
                if (sc.peek() == '\'') {
                    std::size_t j = start + 1;
                    while (j < sql.size() && sql[j] != '\'')
                        ++j;
                    if (j < sql.size()) {
                        sc.setPos(j + 1);
                        if (sc.punct('}')) {
                            out.append(sql.substr(start, j + 1 - start));
                            // Goes on behind the closing brace, which drops the braces, the
                            // keyword and the blanks between them.
                            i = sc.pos();
                            continue;
                        }
                    }
                }
            }
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace crvsim
