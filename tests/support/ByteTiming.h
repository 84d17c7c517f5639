#pragma once

#include "support/ReadJitter.h"
#include "support/UnitWindow.h"

#include <gtest/gtest.h>

// A wait of the byte sequence: never shorter than its value, and not much longer.
inline void expectGap(const std::vector<HostByte> &bytes, size_t from, double nominalMs)
{
    ASSERT_LT(from + 1, bytes.size());
    const double gap = bytes[from + 1].ms - bytes[from].ms;
    EXPECT_GE(gap, nominalMs - kReadJitterMs) << "between byte " << from << " and the next";
    EXPECT_LT(gap, nominalMs + 80) << "between byte " << from << " and the next";
}
