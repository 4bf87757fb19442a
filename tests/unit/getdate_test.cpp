// Free-form dates against a fixed reference time, and the archive, entries
// and protocol forms of dates.

#include "getdate.h"
#include "globals.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

// Takes the full year and a month from 1, and turns them into what struct tm wants: utc(2007, 6,
// 13) stores 107 and 5. timegm ignores TZ, so expected values stay the same when a test changes
// the local zone.
time_t utc(int year, int month, int day, int hour = 0, int min = 0, int sec = 0)
{
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    return timegm(&tm);
}

void set_tz(const char *tz)
{
    // Changing the variable alone is not enough, as some time functions may go on using the zone
    // read earlier; tzset makes the change count at once.
    setenv("TZ", tz, 1);
    tzset();
}

// The reference time of the tables: Wednesday 13 June 2007, 10:20:30 UTC.
const time_t NOW = utc(2007, 6, 13, 10, 20, 30);

class GetDate : public ::testing::Test {
protected:
    void SetUp() override { set_tz("UTC"); }
    // Puts UTC back, so a zone set by one test does not reach tests outside this fixture.
    void TearDown() override { set_tz("UTC"); }

    // The zone is in minutes west of UTC, so 300 stands for EST. A test that passes it also sets
    // TZ to match, because daylight time is worked out from TZ.
    static time_t parse(const char *text, time_t now = NOW, short zone = 0)
    {
        struct timeb ref = {};
        ref.time = now;
        ref.timezone = zone;
        return get_date(text, &ref);
    }
};

struct Case {
    // An expected value of -1 means that the text must be rejected.
    const char *text;
    time_t expected;
};

// Default arguments do not travel through a function pointer, so the reference time and zone are
// passed explicitly. EXPECT lets the rest of the table run after a failed row.
void check_table(const std::vector<Case> &cases, time_t (*parse)(const char *, time_t, short))
{
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text, NOW, 0), c.expected) << "text: \"" << c.text << "\"";
}

TEST_F(GetDate, AbsoluteForms)
{
    // A date alone means midnight, a time alone means the reference day, and a missing year is
    // 2007. With slashes the month comes first unless the year leads. A bare number goes by its
    // length: "12" is an hour, "1230" hours and minutes, "20000102" a full date. 12am is hour 0
    // and 12pm hour 12. Text in parentheses is skipped, even when never closed, and so is a sign
    // standing apart from its number.
    check_table({
        { "", utc(2007, 6, 13) },
        { "utc", utc(2007, 6, 13) },
        { "2000-01-02", utc(2000, 1, 2) },
        { "2-Jan-2000", utc(2000, 1, 2) },
        { "2 jan 2000", utc(2000, 1, 2) },
        { "2 January", utc(2007, 1, 2) },
        { "January 2, 2000", utc(2000, 1, 2) },
        { "JAN. 2", utc(2007, 1, 2) },
        { "sept 5", utc(2007, 9, 5) },
        { "1/2/2000", utc(2000, 1, 2) },
        { "1/2/00", utc(2000, 1, 2) },
        { "2000/1/2", utc(2000, 1, 2) },
        { "1/2", utc(2007, 1, 2) },
        { "6/20 13:45", utc(2007, 6, 20, 13, 45) },
        { "1999-12-31 23:59:59", utc(1999, 12, 31, 23, 59, 59) },
        { "20000102", utc(2000, 1, 2) },
        { "1230", utc(2007, 6, 13, 12, 30) },
        { "12", utc(2007, 6, 13, 12) },
        { "17:05", utc(2007, 6, 13, 17, 5) },
        { "17:05:09", utc(2007, 6, 13, 17, 5, 9) },
        { "3pm", utc(2007, 6, 13, 15) },
        { "3 P.M.", utc(2007, 6, 13, 15) },
        { "12am", utc(2007, 6, 13, 0) },
        { "12pm", utc(2007, 6, 13, 12) },
        { "12:30 a.m.", utc(2007, 6, 13, 0, 30) },
        { "11:59:59 PM", utc(2007, 6, 13, 23, 59, 59) },
        { "29 feb 2000", utc(2000, 2, 29) },
        { "1/1/1970 00:00 utc", 0 },
        { "2038-12-31 23:59:59", utc(2038, 12, 31, 23, 59, 59) },
        { "00-01-01", utc(2000, 1, 1) },
        { "70-01-01", 0 },
        { "1/2/2000 12:00 (a comment (nested) here) utc", utc(2000, 1, 2, 12) },
        { "12:00 (never closed", utc(2007, 6, 13, 12) },
        { "- 5", utc(2007, 6, 13, 5) },
    }, parse);
}

TEST_F(GetDate, Zones)
{
    // Zones west of UTC are added to reach UTC: 10:00 EST is 15:00, and daylight time makes it
    // 14:00. Numeric offsets are subtracted, so 10:00 +0130 is 08:30. Of the single letters, a
    // lies one hour west and n one hour east. The last row carries over into the next day.
    check_table({
        { "10:00 utc", utc(2007, 6, 13, 10) },
        { "10:00 EST", utc(2007, 6, 13, 15) },
        { "10:00 edt", utc(2007, 6, 13, 14) },
        { "10:00 est dst", utc(2007, 6, 13, 14) },
        { "10:00 cet", utc(2007, 6, 13, 9) },
        { "10:00 u.t.c.", utc(2007, 6, 13, 10) },
        { "10:00 +0130", utc(2007, 6, 13, 8, 30) },
        { "10:00:05 -0500", utc(2007, 6, 13, 15, 0, 5) },
        { "12:00 z", utc(2007, 6, 13, 12) },
        { "12:00 a", utc(2007, 6, 13, 13) },
        { "12:00 n", utc(2007, 6, 13, 11) },
        { "1/1/1970 23:00 est", utc(1970, 1, 2, 4) },
    }, parse);
}

TEST_F(GetDate, ArchiveEntriesAndProtocolForms)
{
    // In the fourth row the year follows the time. Once a date and a time are known, a four-digit
    // number is a year; alone, as "1230" above, it would be a time of day.
    check_table({
        { "99.12.31.23.59.59", utc(1999, 12, 31, 23, 59, 59) },
        { "2000.01.01.00.00.00", utc(2000, 1, 1) },
        { "2007.06.13.10.20.30", NOW },
        { "Sun Jan  2 03:04:05 2000", utc(2000, 1, 2, 3, 4, 5) },
        { "2 Jan 2000 03:04:05 -0000", utc(2000, 1, 2, 3, 4, 5) },
        { "31 Dec 1999 23:59:59 -0000", utc(1999, 12, 31, 23, 59, 59) },
        { "Mon, 3 Jan 2000 03:04:05 -0000", utc(2000, 1, 3, 3, 4, 5) },
    }, parse);
}

TEST_F(GetDate, ArchiveFormIsUtcWhateverTheLocalZone)
{
    set_tz("EST5EDT,M3.2.0,M11.1.0");
    // Noon stays noon although TZ and the zone argument both say EST: the dotted form does not use
    // the local zone.
    EXPECT_EQ(parse("2000.07.01.12.00.00", NOW, 300), utc(2000, 7, 1, 12));
    EXPECT_EQ(parse("99.01.01.12.00.00", NOW, 300), utc(1999, 1, 1, 12));
    // the protocol form names its zone too
    EXPECT_EQ(parse("1 Jul 2000 12:00:00 -0000", NOW, 300), utc(2000, 7, 1, 12));
    // without a zone the local one applies, daylight time in summer
    EXPECT_EQ(parse("2000-01-02 03:04:05", NOW, 300), utc(2000, 1, 2, 8, 4, 5));
    // The zone argument is still 300 minutes, but July has daylight time, so only 4 hours are
    // added where the January date above got 5.
    EXPECT_EQ(parse("2000-07-02 03:04:05", NOW, 300), utc(2000, 7, 2, 7, 4, 5));
}

TEST_F(GetDate, RelativeForms)
{
    const time_t day = 86400;
    // Without a date or time in the text, the offset counts from the reference moment and keeps
    // its time of day. "next" counts as 2, so "next week" is 14 days on, and "last" as -1. "ago"
    // turns round all offsets before it: "1 day 2 hours ago" goes back 26 hours. Months go by the
    // calendar, so a month before 31 March would be 31 February, which is rejected.
    check_table({
        { "now", NOW },
        { "today", NOW },
        { "yesterday", NOW - day },
        { "tomorrow", NOW + day },
        { "1 day ago", NOW - day },
        { "2 days ago", NOW - 2 * day },
        { "3 hours", NOW + 3 * 3600 },
        { "+1 week", NOW + 7 * day },
        { "-2 weeks", NOW - 14 * day },
        { "next week", NOW + 14 * day },
        { "last week", NOW - 7 * day },
        { "fortnight ago", NOW - 14 * day },
        { "5 mins 10 secs", NOW + 310 },
        { "1 day 2 hours ago", NOW - day - 7200 },
        { "1 month ago", utc(2007, 5, 13, 10, 20, 30) },
        { "2 years", utc(2009, 6, 13, 10, 20, 30) },
        { "yesterday 12:00", utc(2007, 6, 12, 12) },
        { "2000-01-01 12:00 1 day", utc(2000, 1, 2, 12) },
        { "mar 31 1 month ago", -1 },
    }, parse);
}

// A weekday alone means midnight of the next such day, with the reference day itself included.
// "friday" is the 15th, "last friday" one week earlier, the 8th, and "next friday" one week later,
// the 22nd. "third monday" is two weeks after Monday the 18th, 2 July.
TEST_F(GetDate, Weekdays)
{
    // the reference day is a Wednesday
    check_table({
        { "wednesday", utc(2007, 6, 13) },
        { "friday", utc(2007, 6, 15) },
        { "Fri,", utc(2007, 6, 15) },
        { "thurs", utc(2007, 6, 14) },
        { "monday", utc(2007, 6, 18) },
        { "last friday", utc(2007, 6, 8) },
        { "next friday", utc(2007, 6, 22) },
        { "third monday", utc(2007, 7, 2) },
        { "friday 14:00", utc(2007, 6, 15, 14) },
        // a date wins over the weekday
        { "Sun, 2 Jan 2000", utc(2000, 1, 2) },
        { "Mon, 2 Jan 2000", utc(2000, 1, 2) },
    }, parse);
}

TEST_F(GetDate, YearsOutOfRange)
{
    // Years 1970 to 2038 are accepted. Of the two-digit years, 38 is read as 2038, while 39, 68
    // and 69 fall outside the range in either century. The eleven-digit year must be refused and
    // not wrap round into the range.
    check_table({
        { "69-01-01", -1 },
        { "1969-12-31", -1 },
        { "68-01-01", -1 },
        { "39-01-01", -1 },
        { "2039-01-01", -1 },
        { "38-01-01", utc(2038, 1, 1) },
        { "69.12.31.23.59.59", -1 },
        { "1/1/1899", -1 },
        { "99999999999.01.01.00.00.00", -1 },
    }, parse);
}

TEST_F(GetDate, ValidMinusOneComesBackAsZero)
{
    // One hour east of UTC this is 31 December 1969 23:59:59, which is -1 as a time_t. As -1 means
    // a rejected text, the result is moved up to 0.
    EXPECT_EQ(parse("1/1/1970 00:59:59 +0100"), 0);
}

TEST_F(GetDate, GarbageIsRejected)
{
    // Hours run from 0 to 23, but from 1 to 12 with am or pm, and days are checked against the
    // month and leap year. The dotted form already holds a date, a time and a zone, so a further
    // time or zone is a duplicate. 9223372036854775807 is the largest signed 64-bit number: one
    // more second, or a multiplication by seven days, would overflow, so it has to be caught
    // before the arithmetic.
    check_table({
        { "janury 5", -1 },
        { "12:00 xyz", -1 },
        { "foo", -1 },
        { "!!", -1 },
        { "12:", -1 },
        { ":::", -1 },
        { "1.2.3", -1 },
        { "\xff", -1 },
        { "13pm", -1 },
        { "0am", -1 },
        { "24:00", -1 },
        { "12:60", -1 },
        { "12:00:60", -1 },
        { "2/30/2000", -1 },
        { "2/29/2001", -1 },
        { "13/1/2000", -1 },
        { "0/1/2000", -1 },
        { "2000-1-0", -1 },
        { "2000+1+2", -1 },
        // two of one kind
        { "10:00 11:00", -1 },
        { "utc est", -1 },
        { "1/2 3/4", -1 },
        { "monday friday", -1 },
        { "99.12.31.23.59.59 12:00", -1 },
        { "99.12.31.23.59.59 utc", -1 },
        // numbers too big for any arithmetic
        { "99999999999999999999999", -1 },
        { "99999999999999 years", -1 },
        { "9223372036854775807 seconds", -1 },
        { "9223372036854775807 seconds 1 second", -1 },
        { "9223372036854775807 friday", -1 },
        { "10:00 +9223372036854775807", -1 },
    }, parse);
}

TEST_F(GetDate, LongWordsAreUnknown)
{
    // The word begins with "fortnight", which is known, so a comparison of the first letters only
    // would wrongly accept it.
    EXPECT_EQ(parse("fortnightxxxxxxxxxxyyyy"), -1);
    EXPECT_EQ(parse(("12:00 " + std::string(10000, 'u')).c_str()), -1);
}

TEST_F(GetDate, NeverReadsPastTheText)
{
    // Texts in exact-size heap blocks, so a read past the NUL is caught.
    for (const char *text : { "(", "((", "12:00 (", "-", "+", "jan", "1", "99.12.31.23.59.", "a.m." }) {
        // Counts the NUL, so the block ends right after it. The reads are caught only when the
        // test runs under a memory checker.
        size_t len = strlen(text) + 1;
        std::unique_ptr<char[]> copy(new char[len]);
        memcpy(copy.get(), text, len);
        // The value does not matter here; the texts break off inside a comment, sign, word or
        // date.
        time_t t = parse(copy.get());
        (void)t;
    }
}

TEST_F(GetDate, WithoutReferenceUsesTheClock)
{
    EXPECT_EQ(get_date("2000-01-02 03:04:05 utc", nullptr), utc(2000, 1, 2, 3, 4, 5));
    // The clock is read on both sides of the call, since it may tick over to the next second
    // meanwhile.
    time_t before = time(nullptr);
    time_t t = get_date("now", nullptr);
    EXPECT_GE(t, before);
    EXPECT_LE(t, time(nullptr));
    // the local zone is the standard-time one, also in summer
    set_tz("EST5EDT,M3.2.0,M11.1.0");
    // Without a reference the zone has to come from TZ. January adds 5 hours and July 4; starting
    // from the summer offset would put one of them out by an hour.
    EXPECT_EQ(get_date("2000-01-02 03:04:05", nullptr), utc(2000, 1, 2, 8, 4, 5));
    EXPECT_EQ(get_date("2000-07-02 03:04:05", nullptr), utc(2000, 7, 2, 7, 4, 5));
}

// Monday 3 April begins at 04:00 UTC in daylight time; adding 48 hours to Saturday's midnight,
// 05:00 UTC, would land at one in the morning. Likewise noon on 15 March is 17:00 UTC, but noon on
// 15 April is 16:00.
TEST_F(GetDate, DaylightMoves)
{
    // 2000: daylight time from the first Sunday of April (the 2nd)
    set_tz("EST5EDT,M4.1.0,M10.5.0");
    const time_t saturday = utc(2000, 4, 1, 17); // noon EST
    // a weekday keeps local midnight across the change
    EXPECT_EQ(parse("monday", saturday, 300), utc(2000, 4, 3, 4));
    // a month keeps the wall-clock hour
    EXPECT_EQ(parse("1 month", utc(2000, 3, 15, 17), 300), utc(2000, 4, 15, 16));
}

TEST(Difftm, GregorianDifference)
{
    struct tm a = {}, b = {};
    // The span covers February 1900, which had no leap day, and February 2000, which had one, so
    // both century rules of the calendar are needed for the right count.
    time_t ta = utc(2000, 3, 1, 1, 2, 3), tb = utc(1899, 12, 31, 23, 0, 0);
    gmtime_r(&ta, &a);
    gmtime_r(&tb, &b);
    EXPECT_EQ(difftm(&a, &b), ta - tb);
    EXPECT_EQ(difftm(&b, &a), tb - ta);
}

class DateForms : public ::testing::Test {
protected:
    void SetUp() override { set_tz("UTC"); }

    static std::string archive(time_t t)
    {
        char *s = date_from_time_t(t);
        // The result belongs to the caller, so it is copied and then freed.
        std::string r(s);
        free(s);
        return r;
    }

    static std::string internet(const char *archive_date)
    {
        // date_to_internet is given no size and relies on the caller for MAXDATELEN bytes.
        std::vector<char> buf(MAXDATELEN);
        date_to_internet(buf.data(), archive_date);
        return buf.data();
    }
};

TEST_F(DateForms, ArchiveFormYears)
{
    // Years before 2000 are written with two digits and later ones with four, so these strings do
    // not sort by time when compared as text.
    EXPECT_EQ(archive(0), "70.01.01.00.00.00");
    EXPECT_EQ(archive(utc(1999, 12, 31, 23, 59, 59)), "99.12.31.23.59.59");
    EXPECT_EQ(archive(utc(2000, 1, 1)), "2000.01.01.00.00.00");
    EXPECT_EQ(archive(utc(2007, 6, 13, 10, 20, 30)), "2007.06.13.10.20.30");
}

TEST_F(DateForms, ArchiveFormIsUtc)
{
    set_tz("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(archive(utc(2000, 1, 1)), "2000.01.01.00.00.00");
}

TEST_F(DateForms, DateToTmReadsBothYearForms)
{
    // The last value is 2147483648, one second more than a signed 32-bit time can hold.
    for (time_t t : { utc(1999, 12, 31, 23, 59, 59), utc(2000, 1, 1), utc(1970, 1, 1), utc(2038, 1, 19, 3, 14, 8) }) {
        struct tm tm = {};
        date_to_tm(&tm, archive(t).c_str());
        EXPECT_EQ(timegm(&tm), t) << archive(t);
    }
    struct tm tm = {};
    // A year of the 1900s written in full is read as well, though date_from_time_t writes it with
    // two digits.
    date_to_tm(&tm, "1999.12.31.23.59.59");
    EXPECT_EQ(tm.tm_year, 99);
    EXPECT_EQ(tm.tm_mon, 11);
}

TEST_F(DateForms, DateToTmWarnsOnShortDates)
{
    struct tm tm = {};
    // A marker: the short date has no hour, and the field must keep this value while the date
    // fields are filled in.
    tm.tm_hour = 7;
    testing::internal::CaptureStderr();
    date_to_tm(&tm, "99.12.31");
    std::string err = testing::internal::GetCapturedStderr();
    // Searched for and not compared whole, because this fixture does not set the program name that
    // stands before the colon.
    EXPECT_NE(err.find(": internal error: bad date 99.12.31\n"), std::string::npos) << err;
    EXPECT_EQ(tm.tm_year, 99);
    EXPECT_EQ(tm.tm_mon, 11);
    EXPECT_EQ(tm.tm_mday, 31);
    EXPECT_EQ(tm.tm_hour, 7);
}

TEST_F(DateForms, ProtocolForm)
{
    EXPECT_EQ(internet("2000.01.02.03.04.05"), "2 Jan 2000 03:04:05 -0000");
    EXPECT_EQ(internet("99.12.31.23.59.59"), "31 Dec 1999 23:59:59 -0000");
    EXPECT_EQ(internet("70.01.01.00.00.00"), "1 Jan 1970 00:00:00 -0000");

    struct tm tm = {};
    tm.tm_year = 100;
    // Months count from 0, so 12 is one past December and has no name to print.
    tm.tm_mon = 12;
    tm.tm_mday = 2;
    std::vector<char> buf(MAXDATELEN);
    tm_to_internet(buf.data(), &tm);
    EXPECT_STREQ(buf.data(), "2 ??? 2000 00:00:00 -0000");
}

TEST_F(DateForms, ProtocolFormIsBounded)
{
    struct tm tm = {};
    // The extreme values would give long numbers, or overflow when 1900 is added to the year, so
    // the fields have to be limited before they are printed.
    for (int v : { INT_MIN, -1, INT_MAX }) {
        tm.tm_year = tm.tm_mon = tm.tm_mday = tm.tm_hour = tm.tm_min = tm.tm_sec = v;
        std::vector<char> buf(MAXDATELEN);
        tm_to_internet(buf.data(), &tm);
        EXPECT_LE(strlen(buf.data()), 28u) << buf.data();
    }
    // Too large a year is cut to 99999, a negative day becomes 0, and an impossible month prints
    // as question marks.
    EXPECT_EQ(internet("99999999999999999999.99999999999.-99999999999.1.1.1"), "0 ??? 99999 01:01:01 -0000");
    testing::internal::CaptureStderr();
    // Nothing can be read from the text, so the fields stay zero: month 0 is January and year 0 is
    // 1900.
    EXPECT_EQ(internet("garbage"), "0 Jan 1900 00:00:00 -0000");
    // Ends the capture and drops the warning. GoogleTest allows only one stderr capture at a time,
    // so a later one would abort if this were left open.
    testing::internal::GetCapturedStderr();
}

TEST_F(DateForms, RoundTrips)
{
    for (time_t t : { time_t(0), utc(1999, 12, 31, 23, 59, 59), utc(2000, 1, 2, 3, 4, 5), NOW,
                      utc(2038, 12, 31, 23, 59, 59) }) {
        std::string a = archive(t);
        // Built from the archive form and not from t, so an error in either conversion shows up
        // when the text is parsed back. Both forms give a full date, time and zone, which is why
        // no reference time is needed.
        std::string i = internet(a.c_str());
        EXPECT_EQ(get_date(a.c_str(), nullptr), t) << a;
        EXPECT_EQ(get_date(i.c_str(), nullptr), t) << i;
    }
}

TEST_F(DateForms, MakeDate)
{
    char *d = Make_Date("2000-01-02 03:04:05 utc");
    EXPECT_STREQ(d, "2000.01.02.03.04.05");
    free(d);
    // A date already in the archive form comes back as the same text, so converting twice does no
    // harm.
    d = Make_Date("99.12.31.23.59.59");
    EXPECT_STREQ(d, "99.12.31.23.59.59");
    free(d);
}

TEST_F(DateForms, MakeDateOfGarbageIsFatal)
{
    // In this style the child starts the test program afresh and runs only this test, instead of
    // going on from a fork of the running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Make_Date exits before free is reached. The pattern is not anchored, so whatever is printed
    // before the message does not matter.
    EXPECT_EXIT(free(Make_Date("janury 5")), testing::ExitedWithCode(1), "Can't parse date/time: janury 5");
}

} // namespace
