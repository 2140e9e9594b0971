// Typed settings and the reader of the parameter document.
#include "zvsettings.h"

#include <charconv>
#include <string_view>
#include <system_error>
#include <variant>

#include "qxcomserv.h"

namespace ZVXML_930 {

// One stored value. Values are never changed once stored, so copies of a
// settings object share them safely.
struct ZVSettings::Value {
    std::variant<bool, int, std::int64_t, double, std::string, ZVSettings, std::vector<ZVSettings>,
                 std::vector<std::string>, std::vector<int>>
        data;
};

namespace {

using Map = std::map<std::string, std::shared_ptr<const ZVSettings::Value>>;

template <class T>
const T* Find(const Map& values, const std::string& key) {
    auto found = values.find(key);
    return found == values.end() ? nullptr : std::get_if<T>(&found->second->data);
}

template <class T>
bool Read(const Map& values, const std::string& key, T& out) {
    if (const T* value = Find<T>(values, key)) {
        out = *value;
        return true;
    }
    return false;
}

template <class T>
void Store(Map& values, const std::string& key, T value) {
    auto stored = std::make_shared<ZVSettings::Value>();
    stored->data = std::move(value);
    values[key] = std::move(stored);
}

}  // namespace

ZVSettings::ZVSettings() = default;
ZVSettings::ZVSettings(const ZVSettings& other) = default;
ZVSettings& ZVSettings::operator=(const ZVSettings& other) = default;
ZVSettings::ZVSettings(ZVSettings&&) noexcept = default;
ZVSettings& ZVSettings::operator=(ZVSettings&&) noexcept = default;
ZVSettings::~ZVSettings() = default;

bool ZVSettings::GetSettingValByName(const std::string& key, bool& out) const {
    return Read(values, key, out);
}

bool ZVSettings::GetSettingValByName(const std::string& key, int& out) const {
    return Read(values, key, out);
}

bool ZVSettings::GetSettingValByName(const std::string& key, std::int64_t& out) const {
    if (const int* value = Find<int>(values, key)) {
        out = *value;
        return true;
    }
    return Read(values, key, out);
}

bool ZVSettings::GetSettingValByName(const std::string& key, double& out) const {
    if (const int* value = Find<int>(values, key)) {
        out = *value;
        return true;
    }
    return Read(values, key, out);
}

bool ZVSettings::GetSettingValByName(const std::string& key, std::string& out) const {
    return Read(values, key, out);
}

bool ZVSettings::GetSettingValByName(const std::string& key, ZVSettings& out) const {
    if (const ZVSettings* value = Find<ZVSettings>(values, key)) {
        ZVSettings copy = *value;  // `out` may hold the value itself
        out = std::move(copy);
        return true;
    }
    return false;
}

bool ZVSettings::GetSettingValByName(const std::string& key, std::vector<ZVSettings>& out) const {
    return Read(values, key, out);
}

bool ZVSettings::GetSettingValByName(const std::string& key, std::vector<std::string>& out) const {
    return Read(values, key, out);
}

bool ZVSettings::GetSettingValByName(const std::string& key, std::vector<int>& out) const {
    return Read(values, key, out);
}

void ZVSettings::Set(const std::string& key, bool value) {
    Store(values, key, value);
}
void ZVSettings::Set(const std::string& key, int value) {
    Store(values, key, value);
}
void ZVSettings::Set(const std::string& key, std::int64_t value) {
    Store(values, key, value);
}
void ZVSettings::Set(const std::string& key, double value) {
    Store(values, key, value);
}
void ZVSettings::Set(const std::string& key, const std::string& value) {
    Store(values, key, value);
}
void ZVSettings::Set(const std::string& key, const ZVSettings& value) {
    Store(values, key, value);
}
void ZVSettings::Set(const std::string& key, const std::vector<ZVSettings>& value) {
    Store(values, key, value);
}
void ZVSettings::Set(const std::string& key, const std::vector<std::string>& value) {
    Store(values, key, value);
}
void ZVSettings::Set(const std::string& key, const std::vector<int>& value) {
    Store(values, key, value);
}

bool ZVSettings::Has(const std::string& key) const {
    return values.count(key) != 0;
}
bool ZVSettings::Empty() const {
    return values.empty();
}
void ZVSettings::Clear() {
    values.clear();
}

}  // namespace ZVXML_930

namespace ZVCommon_930 {

namespace {

using ZVXML_930::ZVSettings;

constexpr unsigned kMalformed = 1;
constexpr int kMalformedStatus = 240011;

const std::string kSetting = "Setting";
const std::string kItem = "Item";
const std::string kName = "name";
const std::string kType = "type";

struct Malformed {};

std::string_view Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string_view(text).substr(first, last - first + 1);
}

template <class T>
T ParseNumber(const std::string& raw) {
    const std::string_view text = Trimmed(raw);
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        throw Malformed{};
    }
    return value;
}

bool ParseBool(const std::string& raw) {
    const std::string_view text = Trimmed(raw);
    if (text == "true") {
        return true;
    }
    if (text == "false") {
        return false;
    }
    throw Malformed{};
}

// The child elements of `element`, all named `expected`.
std::vector<XMLElement> Children(const XMLElement& element, const std::string& expected) {
    std::vector<XMLElement> children;
    XMLElementIterator it = element.getChildElements();
    while (it.hasMore()) {
        XMLElement child = it.next();
        if (child.getName() != expected) {
            throw Malformed{};
        }
        children.push_back(child);
    }
    return children;
}

void ReadSettings(const XMLElement& parent, ZVSettings& into);

// A scalar setting holds text only.
std::string ScalarText(const XMLElement& setting) {
    if (setting.getChildElements().hasMore()) {
        throw Malformed{};
    }
    return setting.getText();
}

void ReadSetting(const XMLElement& setting, ZVSettings& into) {
    std::string name;
    std::string type;
    if (!setting.getAttribute(kName, name) || name.empty() || !setting.getAttribute(kType, type)) {
        throw Malformed{};
    }
    if (type == "string") {
        into.Set(name, ScalarText(setting));
    } else if (type == "bool") {
        into.Set(name, ParseBool(ScalarText(setting)));
    } else if (type == "int") {
        into.Set(name, ParseNumber<int>(ScalarText(setting)));
    } else if (type == "int64") {
        into.Set(name, ParseNumber<std::int64_t>(ScalarText(setting)));
    } else if (type == "double") {
        into.Set(name, ParseNumber<double>(ScalarText(setting)));
    } else if (type == "settings") {
        ZVSettings nested;
        ReadSettings(setting, nested);
        into.Set(name, nested);
    } else if (type == "stringlist") {
        std::vector<std::string> list;
        for (const XMLElement& item : Children(setting, kItem)) {
            list.push_back(ScalarText(item));
        }
        into.Set(name, list);
    } else if (type == "intlist") {
        std::vector<int> list;
        for (const XMLElement& item : Children(setting, kItem)) {
            list.push_back(ParseNumber<int>(ScalarText(item)));
        }
        into.Set(name, list);
    } else if (type == "settingslist") {
        std::vector<ZVSettings> list;
        for (const XMLElement& item : Children(setting, kItem)) {
            ZVSettings entry;
            ReadSettings(item, entry);
            list.push_back(std::move(entry));
        }
        into.Set(name, list);
    } else {
        throw Malformed{};
    }
}

void ReadSettings(const XMLElement& parent, ZVSettings& into) {
    for (const XMLElement& setting : Children(parent, kSetting)) {
        ReadSetting(setting, into);
    }
}

}  // namespace

unsigned ZVSettingsFactory::MakeModelSettings(XMLDocument& parameters,
                                              ZVXML_930::ZVSettings& settings, int* status) {
    ZVSettings merged = settings;
    try {
        const XMLElement root = parameters.getRootElement();
        if (!root.isValid()) {
            throw Malformed{};
        }
        ReadSettings(root, merged);
    } catch (const Malformed&) {
        if (status != nullptr) {
            *status = kMalformedStatus;
        }
        return kMalformed;
    }
    settings = std::move(merged);
    return 0;
}

}  // namespace ZVCommon_930
