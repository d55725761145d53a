// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "preference_store.h"

#include "core/errors.h"

#include <QSettings>
#include <QVariant>

using namespace Qt::StringLiterals;

namespace scoriva {

// The native format in user scope, under the organisation and application names, places the store
// per user as the class comment describes.
SettingsPreferenceStore::SettingsPreferenceStore()
    : _settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                            QString::fromLatin1(organisation),
                                            QString::fromLatin1(application)))
{
}

SettingsPreferenceStore::SettingsPreferenceStore(const QString &iniFile)
    : _settings(std::make_unique<QSettings>(iniFile, QSettings::IniFormat))
{
}

SettingsPreferenceStore::~SettingsPreferenceStore() = default;

QString SettingsPreferenceStore::location() const
{
    return _settings->fileName();
}

// Turns the QSettings status into thrown errors. It runs after each read, and after sync on each
// write, so a failure surfaces from the call that met it; NoError returns quietly.
void SettingsPreferenceStore::_check() const
{
    switch (_settings->status()) {
    case QSettings::NoError:
        return;
    case QSettings::AccessError:
        throw FileSystemError(u"Cannot access the preferences"_s, location());
    case QSettings::FormatError:
        throw FormatError(u"The preferences file is damaged."_s);
    }
}

std::optional<QString> SettingsPreferenceStore::text(const QString &key) const
{
    const QVariant value = _settings->value(key);
    _check();
    // Strings, byte arrays and booleans are returned as text, a boolean as "true" or "false".
    // Numbers, lists and missing keys (an invalid QVariant) give nullopt.
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::Bool:
        return value.toString();
    default:
        return std::nullopt;
    }
}

std::optional<bool> SettingsPreferenceStore::boolean(const QString &key) const
{
    const QVariant value = _settings->value(key);
    _check();
    // Only a real boolean or the exact texts "true" and "false" count; "True", "1" or a number
    // give nullopt.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // Text-based stores (INI files, the registry as QSettings writes it) give "true"/"false".
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == u"true"_s)
            return true;
        if (text == u"false"_s)
            return false;
    }
    return std::nullopt;
}

void SettingsPreferenceStore::setText(const QString &key, const QString &value)
{
    _settings->setValue(key, value);
    // sync before _check is what makes the value reach the store before the call returns, and a
    // failed flush is thrown from this call.
    _settings->sync();
    _check();
}

void SettingsPreferenceStore::setBoolean(const QString &key, bool value)
{
    _settings->setValue(key, value);
    _settings->sync();
    _check();
}

} // namespace scoriva
