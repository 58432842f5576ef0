/*
 * Checks TStringList as an indexed list, as text split into lines, and as a source of change
 * notices. Text ends every line with \r\n, the last one included, while SetText accepts \r\n, \n
 * and \r. BeginUpdate and EndUpdate nest by a counter, and OnChange is held back until that
 * counter is 0 again.
 */
#include "platform/StringList.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace plat;

TEST(StringList, AddIndexTextAndBounds) {
    TStringList l;
    EXPECT_EQ(l.Text(), "");
    EXPECT_EQ(l.Add("alpha"), 0);
    EXPECT_EQ(l.Add("Beta"), 1);
    l.Insert(1, "mid");
    // An index equal to the count, here 3, is valid for Insert and appends.
    l.Insert(3, "end");
    ASSERT_EQ(l.Count(), 4);
    EXPECT_EQ(l[1], "mid");
    EXPECT_EQ(l.Strings(3), "end");
    EXPECT_EQ(l.Text(), "alpha\r\nmid\r\nBeta\r\nend\r\n");
    EXPECT_EQ(l.Join(", "), "alpha, mid, Beta, end");
    EXPECT_EQ(l.IndexOf("BETA"), 2); // not case-sensitive by default
    l.CaseSensitive = true;
    EXPECT_EQ(l.IndexOf("BETA"), -1);
    EXPECT_EQ(l.IndexOf("missing"), -1);
    l.Delete(0);
    EXPECT_EQ(l[0], "mid");
    EXPECT_THROW(l.Strings(3), Exception);
    EXPECT_THROW(l.Strings(-1), Exception);
    EXPECT_THROW(l.Delete(7), Exception);
    l.Clear();
    EXPECT_EQ(l.Count(), 0);
}

TEST(StringList, SetTextSplitsEveryLineEnding) {
    TStringList l;
    l.SetText("a\r\nb\nc\rd");
    ASSERT_EQ(l.Count(), 4);
    EXPECT_EQ(l[3], "d");
    // The final line end opens no fourth line, but the empty line in the middle is kept.
    l.SetText("x\r\n\r\ny\r\n");
    ASSERT_EQ(l.Count(), 3);
    EXPECT_EQ(l[1], "");
    EXPECT_EQ(l.Text(), "x\r\n\r\ny\r\n");
}

TEST(StringList, UpdatesRaiseOneChangeAtTheOutermostEndUpdateAlsoOnException) {
    TStringList l;
    int changes = 0;
    l.OnChange = [&](TStringList&) { ++changes; };
    l.Add("one");
    EXPECT_EQ(changes, 1);
    l.BeginUpdate();
    l.BeginUpdate();
    l.Add("two");
    l.Add("three");
    l.EndUpdate();
    EXPECT_EQ(changes, 1);
    l.EndUpdate();
    EXPECT_EQ(changes, 2);
    try {
        // Unwinding destroys u, which ends the update and raises the third change.
        TStringListUpdate u(l);
        l.Add("four");
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(l.UpdateCount(), 0);
    EXPECT_EQ(changes, 3);
    l.EndUpdate(); // unmatched: ignored
    EXPECT_EQ(l.UpdateCount(), 0);
}
