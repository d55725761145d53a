// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// COM for the main thread as a single-threaded apartment, from before the window exists until the
// program ends (the Bluetooth service's Windows Runtime objects and the file dialog need it).
#pragma once

namespace scoriva::windows {

class ComApartment
{
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment &) = delete;
    ComApartment &operator=(const ComApartment &) = delete;

    // Whether this object initialised COM (and so uninitialises it when it goes).
    [[nodiscard]] bool initialised() const { return initialised_; }

private:
    bool initialised_ = false;
};

} // namespace scoriva::windows
