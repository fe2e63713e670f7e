// Sorting a folder's list works keys out once per entry; the order must be
// the one the entry comparison gives, ties kept in list order.
#include "core/store/folder_index.h"
#include "core/common/iso_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace velmar {
namespace {

// Entries with texts differing only in case, equal texts, empty ones, and
// dates equal, apart by less than a millisecond, or in other zones.
std::vector<std::unique_ptr<TFileInfo>> MixedEntries(size_t n, unsigned seed)
{
    // A fixed seed makes mt19937 give the same numbers on each run, so a failing order can be
    // repeated.
    std::mt19937 random(seed);
    const char* texts[] = {"alpha", "Alpha", "ALPHA", "beta", "", "b", "Beta ", "zeta", "a\xc3\xa9", "Z"};
    const char* dates[] = {"2011-01-02T00:00:00Z", "2011-01-02T02:00:00+02:00", "2011-01-03T00:00:00Z",
                           "2010-12-31T23:59:59Z", "2011-01-02T00:00:01Z"};
    std::vector<std::unique_ptr<TFileInfo>> out;
    for (size_t i = 0; i < n; ++i) {
        auto e = std::make_unique<TFileInfo>();
        e->Subject = texts[random() % std::size(texts)];
        e->From.Email = texts[random() % std::size(texts)];
        e->To.Email = texts[random() % std::size(texts)];
        // Draws 0 to 4 pick a date of the table. Draw 5 wraps round to the first date, 5 % 5 = 0,
        // and is then moved by 0.4 ms. Time is counted in days, hence the division by 86400.
        const size_t d = random() % (std::size(dates) + 1);
        e->Date = *IsoFromText(dates[d % std::size(dates)]);
        if (d == std::size(dates))
            e->Date.Time += 0.0004 / 86400; // the first date, 0.4 ms later
        // The id is the place in the unsorted list, so comparing ids also shows where equal
        // entries ended up.
        e->Id = std::to_string(i);
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<std::string> Ids(const TFolderInfo& f)
{
    std::vector<std::string> ids;
    for (const auto& e : f.Entries->Items)
        ids.push_back(e->Id);
    return ids;
}

TEST(EntrySort, WholeAndAppendedListsFollowTheEntryComparison)
{
    const TLocalTime time = LocalTimeNow();
    struct Case {
        uint8_t folderClass;
        int column;
    };
    // From, subject and date of the Inbox; To of Sent.
    const Case cases[] = {{kClassInbox, 0}, {kClassInbox, 1}, {kClassInbox, 2}, {kClassSent, 0}};
    for (const Case& c : cases)
        for (bool ascending : {true, false})
            for (size_t appended : {size_t(0), size_t(1), size_t(40)}) {
                SCOPED_TRACE(std::to_string(c.folderClass) + "/" + std::to_string(c.column) + (ascending ? " up" : " down") +
                             " appended " + std::to_string(appended));
                TSortSettings sort{};
                sort[c.folderClass] = {c.column, ascending};
                // Descending order turns the test round instead of reversing the sorted list.
                // Entries that compare equal give false in both directions and so keep their list
                // order, which a reversal would break.
                const auto less = [&](const std::unique_ptr<TFileInfo>& a, const std::unique_ptr<TFileInfo>& b) {
                    const int r = CompareEntries(*a, *b, c.folderClass, c.column, time);
                    return ascending ? r < 0 : r > 0;
                };
                TFolderInfo f;
                f.Owner = c.folderClass;
                f.Entries = std::make_shared<TFolderEntries>();
                // With 300 entries and ten texts, at least 30 entries share one text, so each text
                // column has many ties.
                f.Entries->Items = MixedEntries(300, 7 + c.column);
                TFolderInfo expected;
                expected.Entries = std::make_shared<TFolderEntries>();
                // The lists own their entries through unique_ptr, so the reference list needs its
                // own copies, taken before f is sorted.
                for (const auto& e : f.Entries->Items)
                    expected.Entries->Items.push_back(std::make_unique<TFileInfo>(*e));
                auto& want = expected.Entries->Items;
                if (appended == 0) {
                    SortEntryList(f, sort, time);
                    std::stable_sort(want.begin(), want.end(), less);
                } else {
                    // A sorted head with entries appended after it.
                    SortEntryList(f, sort, time);
                    std::stable_sort(want.begin(), want.end(), less);
                    const size_t head = want.size();
                    // The "+" keeps the new ids apart from those of the head, where "0" exists
                    // already. The copy for want has to be made before the entry is moved into f.
                    for (auto& e : MixedEntries(appended, 99)) {
                        e->Id += "+";
                        want.push_back(std::make_unique<TFileInfo>(*e));
                        f.Entries->Items.push_back(std::move(e));
                    }
                    SortAppendedEntries(f, head, sort, time);
                    // The iterator is taken after the entries are added, since push_back can move
                    // the vector's storage and make earlier iterators invalid.
                    const auto mid = want.begin() + static_cast<ptrdiff_t>(head);
                    std::stable_sort(mid, want.end(), less);
                    // The merge is stable and puts entries of the head before equal ones from the
                    // tail. SortAppendedEntries must do the same, so the result equals a stable
                    // sort of the whole list.
                    std::inplace_merge(want.begin(), mid, want.end(), less);
                }
                EXPECT_EQ(Ids(f), Ids(expected));
            }
}

} // namespace
} // namespace velmar
