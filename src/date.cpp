// Dates in the archive form and the protocol form.

#include "getdate.h"

#include "error.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

char *Make_Date(const char *rawdate)
{
    time_t unixtime = get_date(rawdate, nullptr);
    if (unixtime == static_cast<time_t>(-1))
        error(1, 0, "Can't parse date/time: %s", rawdate);
    return date_from_time_t(unixtime);
}

char *date_from_time_t(time_t unixtime)
{
    struct tm tm;
    if (!gmtime_r(&unixtime, &tm) && !localtime_r(&unixtime, &tm)) {
        time_t epoch = 0;
        gmtime_r(&epoch, &tm);
    }
    // two-digit years stay two digits: archives written before 2000 say 99
    long long year = tm.tm_year < 100 ? tm.tm_year : tm.tm_year + 1900LL;
    char date[96];
    snprintf(date, sizeof date, "%02lld.%02d.%02d.%02d.%02d.%02d", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
    return xstrdup(date);
}

// One "%d" field of an archive date: optional blanks and sign, digits,
// bounded to the range of int instead of overflowing.
static bool read_field(const char **p, int *value)
{
    const char *start = *p;
    char *end;
    int saved_errno = errno;
    errno = 0;
    long v = strtol(start, &end, 10);
    errno = saved_errno;
    if (end == start)
        return false;
    *p = end;
    *value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    return true;
}

void date_to_tm(struct tm *dest, const char *source)
{
    int *fields[6] = { &dest->tm_year, &dest->tm_mon, &dest->tm_mday, &dest->tm_hour, &dest->tm_min, &dest->tm_sec };
    const char *p = source;
    int count = 0;
    while (count < 6) {
        if (count > 0) {
            if (*p != '.')
                break;
            p++;
        }
        int value;
        if (!read_field(&p, &value))
            break;
        if (count == 0 && value > 100)
            value -= 1900;
        else if (count == 1 && value != INT_MIN)
            value -= 1;
        *fields[count++] = value;
    }
    if (count != 6)
        error(0, 0, "internal error: bad date %s", source);
}

static int bounded(long long v, long long lo, long long hi)
{
    return static_cast<int>(v < lo ? lo : v > hi ? hi : v);
}

void tm_to_internet(char *dest, const struct tm *source)
{
    static const char *const month_names[12] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    const char *month = source->tm_mon < 0 || source->tm_mon > 11 ? "???" : month_names[source->tm_mon];
    // Every field is bounded so the text fits MAXDATELEN whatever an archive
    // held; real dates are never touched by the bounds.
    snprintf(dest, MAXDATELEN, "%d %s %d %02d:%02d:%02d -0000", bounded(source->tm_mday, 0, 99), month,
             bounded(source->tm_year + 1900LL, -9999, 99999), bounded(source->tm_hour, 0, 99),
             bounded(source->tm_min, 0, 99), bounded(source->tm_sec, 0, 99));
}

void date_to_internet(char *dest, const char *source)
{
    struct tm tm = {};
    date_to_tm(&tm, source);
    tm_to_internet(dest, &tm);
}
