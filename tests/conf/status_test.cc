// SPDX-License-Identifier: MIT
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "velkproxy.h"

// Checks VELKProxyStrError against a table: the named codes have fixed texts, while unassigned
// numbers, negatives and both limits of int share the text of PROXY_ERR_UNKNOWN.
TEST(VELKProxyStrError, GivesTheFixedMessageOfEachCode) {
    const struct {
        int code;
        const char *message;
    } rows[] = {
        {PROXY_ERR_NONE, "No error"},
        {PROXY_ERR_PARAM, "Parameters incorrect"},
        {PROXY_ERR_NO_STORAGE, "Not enough storage to process"},
        {PROXY_ERR_ALLOC, "Allocate resource failed"},
        {PROXY_ERR_PATH_NOT_FOUND, "Path not found"},
        {PROXY_ERR_FILE_NOT_FOUND, "File not found"},
        {PROXY_ERR_FILE_EXISTS, "The file exists"},
        {PROXY_ERR_OPEN_FILE, "Open file failed"},
        {PROXY_ERR_READ_DEVICE, "Read data from the device failed"},
        {PROXY_ERR_WRITE_DEVICE, "Write data to the device failed"},
        {PROXY_ERR_CREATE_FILE, "Create file or directory failed"},
        {PROXY_ERR_UNKNOWN, "Unknown error"},
        {11, "Unknown error"},
        {98, "Unknown error"},
        {100, "Unknown error"},
        {-1, "Unknown error"},
        {INT_MAX, "Unknown error"},
        {INT_MIN, "Unknown error"},
    };
    for (const auto &row : rows) {
        // Names the code in a failure, since many rows expect the same text.
        SCOPED_TRACE(row.code);
        ASSERT_NE(VELKProxyStrError(row.code), nullptr);
        EXPECT_STREQ(VELKProxyStrError(row.code), row.message);
        // Compares pointers, not texts: repeated calls must return the same stored string, so a
        // message built anew for each call would fail here.
        EXPECT_EQ(VELKProxyStrError(row.code), VELKProxyStrError(row.code));
    }
}
