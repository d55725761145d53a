// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "windows/com_apartment_win.h"

#include <objbase.h>

namespace scoriva::windows {

ComApartment::ComApartment()
{
    // S_FALSE (already initialised the same way) also needs its CoUninitialize.
    initialised_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

ComApartment::~ComApartment()
{
    if (initialised_)
        ::CoUninitialize();
}

} // namespace scoriva::windows
