// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The user's remembered choices: a persistent per-user store of text and boolean values by key.
// Its failures are thrown; the operation that meets one ends there without a status text.
#pragma once

#include <QString>

#include <map>
#include <memory>
#include <optional>

class QSettings;

namespace scoriva {

class PreferenceStore
{
public:
    virtual ~PreferenceStore() = default;

    // The stored text, or nothing when the key holds none (or a value that is not text).
    [[nodiscard]] virtual std::optional<QString> text(const QString &key) const = 0;
    // The stored boolean, or nothing when the key holds none (or a value that is no boolean).
    [[nodiscard]] virtual std::optional<bool> boolean(const QString &key) const = 0;
    // Store a value; the value has reached the store when the call returns.
    virtual void setText(const QString &key, const QString &value) = 0;
    virtual void setBoolean(const QString &key, bool value) = 0;
};

// The platform's settings store through QSettings: the registry under
// HKEY_CURRENT_USER\Software\Brenvoll\Scoriva Dudu on Windows, a .conf file in the user's
// configuration folder on Linux. Writes are flushed at once; a store that cannot be read or
// written fails with a FileSystemError (or a FormatError for a damaged file).
class SettingsPreferenceStore : public PreferenceStore
{
public:
    static constexpr const char *organisation = "Brenvoll";
    static constexpr const char *application = "Scoriva Dudu";

    // The user's store of this program.
    SettingsPreferenceStore();
    // A store in an INI file of its own (for tests and tools).
    explicit SettingsPreferenceStore(const QString &iniFile);
    ~SettingsPreferenceStore() override;
    SettingsPreferenceStore(const SettingsPreferenceStore &) = delete;
    SettingsPreferenceStore &operator=(const SettingsPreferenceStore &) = delete;

    // Where the values live (a file path, or the registry path on Windows).
    [[nodiscard]] QString location() const;

    [[nodiscard]] std::optional<QString> text(const QString &key) const override;
    [[nodiscard]] std::optional<bool> boolean(const QString &key) const override;
    void setText(const QString &key, const QString &value) override;
    void setBoolean(const QString &key, bool value) override;

private:
    void _check() const;
    std::unique_ptr<QSettings> _settings;
};

// Choices kept in memory only, for a program whose choices come from elsewhere (the bridge's
// configuration file) and that must not write them anywhere.
class MemoryPreferenceStore : public PreferenceStore
{
public:
    [[nodiscard]] std::optional<QString> text(const QString &key) const override
    {
        const auto it = _texts.find(key);
        return it == _texts.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    [[nodiscard]] std::optional<bool> boolean(const QString &key) const override
    {
        const auto it = _booleans.find(key);
        return it == _booleans.end() ? std::nullopt : std::optional<bool>(it->second);
    }
    void setText(const QString &key, const QString &value) override { _texts[key] = value; }
    void setBoolean(const QString &key, bool value) override { _booleans[key] = value; }

private:
    std::map<QString, QString> _texts;
    std::map<QString, bool> _booleans;
};

} // namespace scoriva
