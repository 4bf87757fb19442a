// Free-form date texts through get_date; every valid result goes through the
// archive and protocol forms and must parse back to the same time.

#include "getdate.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// The reference time: Wednesday 13 June 2007, 10:20:30 UTC.
constexpr time_t NOW = 1181730030;
// The last second the parser accepts as a calendar date.
constexpr time_t LAST = 2177452799; // 2038-12-31 23:59:59

void check_round_trip(time_t t)
{
    char *archive = date_from_time_t(t);
    char internet[MAXDATELEN];
    date_to_internet(internet, archive);

    // The archive form keeps every year an int can hold.
    struct tm got = {}, want = {};
    date_to_tm(&got, archive);
    if (gmtime_r(&t, &want) && want.tm_year <= INT_MAX - 1900
        && (got.tm_year != want.tm_year || got.tm_mon != want.tm_mon || got.tm_mday != want.tm_mday
        || got.tm_hour != want.tm_hour || got.tm_min != want.tm_min || got.tm_sec != want.tm_sec))
        abort();

    // Two-digit archive years only mean 1970 to 1999 to the parser.
    if (t >= 0 && t <= LAST) {
        struct timeb ref = {};
        ref.time = NOW;
        if (get_date(archive, &ref) != t || get_date(internet, &ref) != t) {
            fprintf(stderr, "%ld: %s / %s\n", static_cast<long>(t), archive, internet);
            abort();
        }
    }
    free(archive);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("TZ", "UTC", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    struct timeb ref = {};
    ref.time = NOW;
    time_t t = get_date(text.c_str(), &ref);
    if (t != -1)
        check_round_trip(t);
    return 0;
}
