// The interface of the test server module (com_test_server.cpp).
#pragma once

#include "platform/com/com_types.h"

inline constexpr CLSID CLSID_ComTestObject = {0x5A1E0C01, 0x1111, 0x4222, {0x83, 0x33, 0, 0, 0, 0, 0, 0x01}};
inline constexpr IID IID_IComTestValue = {0x5A1E0C02, 0x1111, 0x4222, {0x83, 0x33, 0, 0, 0, 0, 0, 0x02}};

struct IComTestValue : IUnknown {
    virtual HRESULT GetValue(long* out) = 0;
};
