#pragma once
// Dates: free-form dates parsed into seconds since 1970-01-01 00:00 UTC, and
// the fixed forms dates take in archives and on the protocol.
//
// Archive form: "%02d.%02d.%02d.%02d.%02d.%02d" in UTC (year, month 1-12,
// day, hour, minute, second); years before 2000 have two digits (the year
// less 1900), later years four.
// Protocol form: "%d %s %d %02d:%02d:%02d -0000" (day, English month
// abbreviation, four-digit year, time).

#include <sys/timeb.h>
#include <ctime>

// Room a destination of tm_to_internet and date_to_internet must have. The
// protocol text is never longer than 28 characters plus its NUL, whatever
// the broken-down time holds.
#define MAXDATELEN 50

// Parses a free-form date. now gives the reference time (now->time, seconds)
// and the reference zone (now->timezone, minutes west of UTC, standard time);
// NULL means the current time and the local standard-time zone. Returns the
// time in seconds since the epoch, or -1 when the text is not a valid date
// (a valid result of -1 comes back as 0). Reports nothing; p is only read up
// to its terminating NUL.
time_t get_date(const char *p, struct timeb *now);

// a - b in seconds, for two broken-down times (Gregorian leap days).
long difftm(const struct tm *a, const struct tm *b);

// The archive form of the free-form date rawdate, parsed against the current
// time. A date that cannot be parsed is the fatal error "Can't parse
// date/time: %s". Returns a new string; the caller frees it.
char *Make_Date(const char *rawdate);

// The archive form of unixtime in UTC (the local broken-down time when the
// UTC conversion fails; the epoch when both fail). Returns a new string; the
// caller frees it.
char *date_from_time_t(time_t unixtime);

// Fills dest from the archive-form date source: tm_year in years since 1900
// (a year field above 100 is a full year), tm_mon 0 to 11, tm_mday, tm_hour,
// tm_min, tm_sec; other members are left alone. Fewer than six numbers gives
// the warning "internal error: bad date %s"; the fields read so far are
// stored, the others left as they were.
void date_to_tm(struct tm *dest, const char *source);

// Writes the protocol form of source into dest, which must hold MAXDATELEN
// bytes. A month outside 0 to 11 is written "???"; fields outside their
// ranges are bounded so the text always fits.
void tm_to_internet(char *dest, const struct tm *source);

// date_to_tm of the archive-form date source, then tm_to_internet into dest
// (MAXDATELEN bytes).
void date_to_internet(char *dest, const char *source);
