// The check that two header tables hold the same saved fields, header by
// header (the identity and the held units of a running process are left
// out: no file or message carries them).
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "server/state/header_table.h"

inline void ExpectSameTable(const std::vector<TFileHeaderData>& a,
                            const std::vector<TFileHeaderData>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i].Hdr, b[i].Hdr);
    EXPECT_EQ(a[i].Home, b[i].Home);
    EXPECT_EQ(a[i].Count, b[i].Count);
    EXPECT_EQ(a[i].Total, b[i].Total);
    EXPECT_EQ(a[i].LastFile, b[i].LastFile);
    EXPECT_EQ(a[i].LastTime, b[i].LastTime);
    EXPECT_EQ(a[i].LastIp, b[i].LastIp);
    EXPECT_EQ(a[i].LastAction, b[i].LastAction);
    EXPECT_EQ(a[i].Password, b[i].Password);
    EXPECT_EQ(a[i].LimitCnt, b[i].LimitCnt);
  }
}
