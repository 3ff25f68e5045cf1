#include "core/csv.hpp"

#include <gtest/gtest.h>

namespace brelvik {
namespace {

using Rows = std::vector<csv::Row>;

TEST(Csv, ReadsQuotedFieldsAndEveryLineEnd) {
    EXPECT_EQ(csv::rows("\xEF\xBB\xBF" "a,b\r\n1,\"x, \"\"y\"\"\nz\"\n\n3,\r4,"),
              (Rows{{"a", "b"}, {"1", "x, \"y\"\nz"}, {"3", ""}, {"4", ""}}));
    EXPECT_EQ(csv::rows(""), Rows{});
    EXPECT_EQ(csv::rows("\"open,to the end"), (Rows{{"open,to the end"}}));
    EXPECT_EQ(csv::rows(",\n"), (Rows{{"", ""}}));
    EXPECT_EQ(csv::rows("a,b,c,d\n1\n", 2), (Rows{{"a", "b"}, {"1"}}));  // past the cap, dropped
}

TEST(Csv, WritesWhatItReads) {
    csv::Row row{"plain", "with,comma", "say \"hi\"", "two\nlines", ""};
    EXPECT_EQ(csv::line(row), "plain,\"with,comma\",\"say \"\"hi\"\"\",\"two\nlines\",\n");
    EXPECT_EQ(csv::rows(csv::line(row)), Rows{row});
}

}  // namespace
}  // namespace brelvik
