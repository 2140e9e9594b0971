// Host settings: typed settings by name, and the factory that reads them
// from a component's parameter document.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class XMLDocument;
class XMLElement;

namespace ZVXML_930 {

// A set of named, typed values. Copies are independent (value semantics).
// Each lookup answers true and writes `out` when the key exists and holds a
// value of that type (an int also reads as int64 and double); otherwise it
// answers false and leaves `out` untouched.
class ZVSettings {
public:
    ZVSettings();
    ZVSettings(const ZVSettings& other);
    ZVSettings& operator=(const ZVSettings& other);
    ZVSettings(ZVSettings&&) noexcept;
    ZVSettings& operator=(ZVSettings&&) noexcept;
    ~ZVSettings();

    bool GetSettingValByName(const std::string& key, bool& out) const;
    bool GetSettingValByName(const std::string& key, int& out) const;
    bool GetSettingValByName(const std::string& key, std::int64_t& out) const;
    bool GetSettingValByName(const std::string& key, double& out) const;
    bool GetSettingValByName(const std::string& key, std::string& out) const;
    bool GetSettingValByName(const std::string& key, ZVSettings& out) const;
    bool GetSettingValByName(const std::string& key, std::vector<ZVSettings>& out) const;
    bool GetSettingValByName(const std::string& key, std::vector<std::string>& out) const;
    bool GetSettingValByName(const std::string& key, std::vector<int>& out) const;

    // Setters (used by the settings factory and by tests). A key set again
    // replaces its earlier value.
    void Set(const std::string& key, bool value);
    void Set(const std::string& key, int value);
    void Set(const std::string& key, std::int64_t value);
    void Set(const std::string& key, double value);
    void Set(const std::string& key, const std::string& value);
    void Set(const std::string& key, const char* value) { Set(key, std::string(value)); }
    void Set(const std::string& key, const ZVSettings& value);
    void Set(const std::string& key, const std::vector<ZVSettings>& value);
    void Set(const std::string& key, const std::vector<std::string>& value);
    void Set(const std::string& key, const std::vector<int>& value);

    bool Has(const std::string& key) const;
    bool Empty() const;
    void Clear();

    struct Value;

private:
    std::map<std::string, std::shared_ptr<const Value>> values;
};

}  // namespace ZVXML_930

namespace ZVCommon_930 {

class ZVSettingsFactory {
public:
    // Reads the parameter document into `settings`. Every setting of the
    // document replaces the value of its key; keys the document does not name
    // keep their earlier value (a second scan merges into the same settings).
    // Answers 0; on a malformed setting, 1 with the status word 240011 and
    // `settings` unchanged.
    static unsigned MakeModelSettings(XMLDocument& parameters, ZVXML_930::ZVSettings& settings,
                                      int* status);
};

}  // namespace ZVCommon_930
