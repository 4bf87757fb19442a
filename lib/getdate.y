/* Free-form dates: a small grammar over a hand-written scanner.
   The parser is pure and keeps everything it learns in one parser_control,
   so nothing survives from one call of get_date to the next. */

%code requires {
struct parser_control;
}

%code top {
#include <cstring>
#include <ctime>

#include "getdate.h"
}

%define api.pure full
%define api.prefix {getdate_yy}
%parse-param {parser_control *pc}
%lex-param {parser_control *pc}

%union {
    long number;
}

%code {
enum meridian { MER_AM, MER_PM, MER_24 };
enum dst_mode { DST_ON, DST_OFF, DST_MAYBE };

struct parser_control {
    const char *input;      // next character to scan, never past the NUL

    long year, month, day;
    long hour, minutes, seconds;
    long meridian;
    long timezone;          // minutes west of UTC
    dst_mode dst;
    long day_ordinal, day_number;
    long rel_seconds, rel_months;

    int times_seen, dates_seen, zones_seen, days_seen, rels_seen;
    bool overflow;          // some arithmetic left the range of long
};

static int getdate_yylex(GETDATE_YYSTYPE *lvalp, parser_control *pc);
static void getdate_yyerror(parser_control *pc, const char *msg);

// Adds count times unit to *total, noting an overflow instead of wrapping.
static void add_rel(parser_control *pc, long *total, long count, long unit)
{
    long product;
    if (__builtin_mul_overflow(count, unit, &product)
        || __builtin_add_overflow(*total, product, total))
        pc->overflow = true;
}

static void negate_rel(parser_control *pc, long *total)
{
    if (__builtin_sub_overflow(0L, *total, total))
        pc->overflow = true;
}

// The offset in minutes west of a numeric zone written +hhmm or -hhmm.
static long numeric_zone(long z)
{
    return -(z % 100 + (z / 100) * 60);
}
}

%token tAGO tDST
%token <number> tDAY tDAYZONE tID tMERIDIAN tMINUTE_UNIT tMONTH tMONTH_UNIT
%token <number> tSEC_UNIT tSNUMBER tUNUMBER tZONE
%type <number> o_merid

/* A number that could end one item or start a longer one is shifted into the
   longer item: "2 jan" is a date, not the hour 2 then a month. */
%expect 10

%%

items
    : %empty
    | items item
    ;

item
    : time      { pc->times_seen++; }
    | zone      { pc->zones_seen++; }
    | date      { pc->dates_seen++; }
    | day       { pc->days_seen++; }
    | rel       { pc->rels_seen++; }
    | stamp
    | number
    ;

/* The archive form: a full date and time in UTC. */
stamp
    : tUNUMBER '.' tUNUMBER '.' tUNUMBER '.' tUNUMBER '.' tUNUMBER '.' tUNUMBER
        {
            pc->year = $1;
            pc->month = $3;
            pc->day = $5;
            pc->hour = $7;
            pc->minutes = $9;
            pc->seconds = $11;
            pc->meridian = MER_24;
            pc->dst = DST_OFF;
            pc->timezone = 0;
            pc->times_seen++;
            pc->dates_seen++;
            pc->zones_seen++;
        }
    ;

time
    : tUNUMBER tMERIDIAN
        {
            pc->hour = $1;
            pc->minutes = 0;
            pc->seconds = 0;
            pc->meridian = $2;
        }
    | tUNUMBER ':' tUNUMBER o_merid
        {
            pc->hour = $1;
            pc->minutes = $3;
            pc->seconds = 0;
            pc->meridian = $4;
        }
    | tUNUMBER ':' tUNUMBER tSNUMBER
        {
            pc->hour = $1;
            pc->minutes = $3;
            pc->seconds = 0;
            pc->meridian = MER_24;
            pc->dst = DST_OFF;
            pc->timezone = numeric_zone($4);
        }
    | tUNUMBER ':' tUNUMBER ':' tUNUMBER o_merid
        {
            pc->hour = $1;
            pc->minutes = $3;
            pc->seconds = $5;
            pc->meridian = $6;
        }
    | tUNUMBER ':' tUNUMBER ':' tUNUMBER tSNUMBER
        {
            pc->hour = $1;
            pc->minutes = $3;
            pc->seconds = $5;
            pc->meridian = MER_24;
            pc->dst = DST_OFF;
            pc->timezone = numeric_zone($6);
        }
    ;

zone
    : tZONE         { pc->timezone = $1; pc->dst = DST_OFF; }
    | tDAYZONE      { pc->timezone = $1; pc->dst = DST_ON; }
    | tZONE tDST    { pc->timezone = $1; pc->dst = DST_ON; }
    ;

day
    : tDAY              { pc->day_ordinal = 1; pc->day_number = $1; }
    | tDAY ','          { pc->day_ordinal = 1; pc->day_number = $1; }
    | tUNUMBER tDAY     { pc->day_ordinal = $1; pc->day_number = $2; }
    ;

date
    : tUNUMBER '/' tUNUMBER
        {
            pc->month = $1;
            pc->day = $3;
        }
    | tUNUMBER '/' tUNUMBER '/' tUNUMBER
        {
            if ($1 >= 100) {
                pc->year = $1;
                pc->month = $3;
                pc->day = $5;
            } else {
                pc->month = $1;
                pc->day = $3;
                pc->year = $5;
            }
        }
    | tUNUMBER tSNUMBER tSNUMBER
        {
            /* year-month-day: the hyphens made the last two negative */
            pc->year = $1;
            pc->month = -$2;
            pc->day = -$3;
        }
    | tUNUMBER tMONTH tSNUMBER
        {
            /* day-month-year */
            pc->day = $1;
            pc->month = $2;
            pc->year = -$3;
        }
    | tMONTH tUNUMBER
        {
            pc->month = $1;
            pc->day = $2;
        }
    | tMONTH tUNUMBER ',' tUNUMBER
        {
            pc->month = $1;
            pc->day = $2;
            pc->year = $4;
        }
    | tUNUMBER tMONTH
        {
            pc->day = $1;
            pc->month = $2;
        }
    | tUNUMBER tMONTH tUNUMBER
        {
            pc->day = $1;
            pc->month = $2;
            pc->year = $3;
        }
    ;

rel
    : relunit tAGO
        {
            negate_rel(pc, &pc->rel_seconds);
            negate_rel(pc, &pc->rel_months);
        }
    | relunit
    ;

relunit
    : tUNUMBER tMINUTE_UNIT { add_rel(pc, &pc->rel_seconds, $1, $2 * 60); }
    | tSNUMBER tMINUTE_UNIT { add_rel(pc, &pc->rel_seconds, $1, $2 * 60); }
    | tMINUTE_UNIT          { add_rel(pc, &pc->rel_seconds, 1, $1 * 60); }
    | tUNUMBER tSEC_UNIT    { add_rel(pc, &pc->rel_seconds, $1, $2); }
    | tSNUMBER tSEC_UNIT    { add_rel(pc, &pc->rel_seconds, $1, $2); }
    | tSEC_UNIT             { add_rel(pc, &pc->rel_seconds, 1, $1); }
    | tUNUMBER tMONTH_UNIT  { add_rel(pc, &pc->rel_months, $1, $2); }
    | tSNUMBER tMONTH_UNIT  { add_rel(pc, &pc->rel_months, $1, $2); }
    | tMONTH_UNIT           { add_rel(pc, &pc->rel_months, 1, $1); }
    ;

number
    : tUNUMBER
        {
            if (pc->times_seen && pc->dates_seen && !pc->rels_seen) {
                pc->year = $1;
            } else if ($1 > 10000) {
                /* yyyymmdd */
                pc->dates_seen++;
                pc->day = $1 % 100;
                pc->month = ($1 / 100) % 100;
                pc->year = $1 / 10000;
            } else {
                /* hh or hhmm, 24-hour */
                pc->times_seen++;
                if ($1 < 100) {
                    pc->hour = $1;
                    pc->minutes = 0;
                } else {
                    pc->hour = $1 / 100;
                    pc->minutes = $1 % 100;
                }
                pc->seconds = 0;
                pc->meridian = MER_24;
            }
        }
    ;

o_merid
    : %empty        { $$ = MER_24; }
    | tMERIDIAN     { $$ = $1; }
    ;

%%

namespace {

struct table {
    const char *name;
    int type;
    long value;
};

// Months and weekdays; three-letter abbreviations take the first row whose
// name begins with them.
const table month_day_table[] = {
    { "january", tMONTH, 1 },
    { "february", tMONTH, 2 },
    { "march", tMONTH, 3 },
    { "april", tMONTH, 4 },
    { "may", tMONTH, 5 },
    { "june", tMONTH, 6 },
    { "july", tMONTH, 7 },
    { "august", tMONTH, 8 },
    { "september", tMONTH, 9 },
    { "sept", tMONTH, 9 },
    { "october", tMONTH, 10 },
    { "november", tMONTH, 11 },
    { "december", tMONTH, 12 },
    { "sunday", tDAY, 0 },
    { "monday", tDAY, 1 },
    { "tuesday", tDAY, 2 },
    { "tues", tDAY, 2 },
    { "wednesday", tDAY, 3 },
    { "wednes", tDAY, 3 },
    { "thursday", tDAY, 4 },
    { "thur", tDAY, 4 },
    { "thurs", tDAY, 4 },
    { "friday", tDAY, 5 },
    { "saturday", tDAY, 6 },
};

// Minutes west of UTC. A daylight zone carries its standard zone's offset;
// the hour of daylight time is taken off when the date is converted.
const table timezone_table[] = {
    { "gmt", tZONE, 0 },
    { "ut", tZONE, 0 },
    { "utc", tZONE, 0 },
    { "wet", tZONE, 0 },
    { "bst", tDAYZONE, 0 },
    { "wat", tZONE, 60 },
    { "at", tZONE, 120 },
    { "ast", tZONE, 240 },
    { "adt", tDAYZONE, 240 },
    { "est", tZONE, 300 },
    { "edt", tDAYZONE, 300 },
    { "cst", tZONE, 360 },
    { "cdt", tDAYZONE, 360 },
    { "mst", tZONE, 420 },
    { "mdt", tDAYZONE, 420 },
    { "pst", tZONE, 480 },
    { "pdt", tDAYZONE, 480 },
    { "yst", tZONE, 540 },
    { "ydt", tDAYZONE, 540 },
    { "hst", tZONE, 600 },
    { "hdt", tDAYZONE, 600 },
    { "cat", tZONE, 600 },
    { "ahst", tZONE, 600 },
    { "nt", tZONE, 660 },
    { "idlw", tZONE, 720 },
    { "cet", tZONE, -60 },
    { "met", tZONE, -60 },
    { "mewt", tZONE, -60 },
    { "mest", tDAYZONE, -60 },
    { "swt", tZONE, -60 },
    { "sst", tDAYZONE, -60 },
    { "fwt", tZONE, -60 },
    { "fst", tDAYZONE, -60 },
    { "eet", tZONE, -120 },
    { "bt", tZONE, -180 },
    { "zp4", tZONE, -240 },
    { "zp5", tZONE, -300 },
    { "zp6", tZONE, -360 },
    { "wast", tZONE, -420 },
    { "wadt", tDAYZONE, -420 },
    { "cct", tZONE, -480 },
    { "jst", tZONE, -540 },
    { "east", tZONE, -600 },
    { "eadt", tDAYZONE, -600 },
    { "gst", tZONE, -600 },
    { "nzt", tZONE, -720 },
    { "nzst", tZONE, -720 },
    { "nzdt", tDAYZONE, -720 },
    { "idle", tZONE, -720 },
};

// Month units in months, minute units in minutes, second units in seconds.
const table units_table[] = {
    { "year", tMONTH_UNIT, 12 },
    { "month", tMONTH_UNIT, 1 },
    { "fortnight", tMINUTE_UNIT, 20160 },
    { "week", tMINUTE_UNIT, 10080 },
    { "day", tMINUTE_UNIT, 1440 },
    { "hour", tMINUTE_UNIT, 60 },
    { "minute", tMINUTE_UNIT, 1 },
    { "min", tMINUTE_UNIT, 1 },
    { "second", tSEC_UNIT, 1 },
    { "sec", tSEC_UNIT, 1 },
};

const table other_table[] = {
    { "tomorrow", tMINUTE_UNIT, 1440 },
    { "yesterday", tMINUTE_UNIT, -1440 },
    { "today", tMINUTE_UNIT, 0 },
    { "now", tMINUTE_UNIT, 0 },
    { "this", tMINUTE_UNIT, 0 },
    { "last", tUNUMBER, -1 },
    { "next", tUNUMBER, 2 },
    { "first", tUNUMBER, 1 },
    { "third", tUNUMBER, 3 },
    { "fourth", tUNUMBER, 4 },
    { "fifth", tUNUMBER, 5 },
    { "sixth", tUNUMBER, 6 },
    { "seventh", tUNUMBER, 7 },
    { "eighth", tUNUMBER, 8 },
    { "ninth", tUNUMBER, 9 },
    { "tenth", tUNUMBER, 10 },
    { "eleventh", tUNUMBER, 11 },
    { "twelfth", tUNUMBER, 12 },
    { "ago", tAGO, 1 },
};

// Single-letter zones; "j" is not one.
const table military_table[] = {
    { "a", tZONE, 60 },
    { "b", tZONE, 120 },
    { "c", tZONE, 180 },
    { "d", tZONE, 240 },
    { "e", tZONE, 300 },
    { "f", tZONE, 360 },
    { "g", tZONE, 420 },
    { "h", tZONE, 480 },
    { "i", tZONE, 540 },
    { "k", tZONE, 600 },
    { "l", tZONE, 660 },
    { "m", tZONE, 720 },
    { "n", tZONE, -60 },
    { "o", tZONE, -120 },
    { "p", tZONE, -180 },
    { "q", tZONE, -240 },
    { "r", tZONE, -300 },
    { "s", tZONE, -360 },
    { "t", tZONE, -420 },
    { "u", tZONE, -480 },
    { "v", tZONE, -540 },
    { "w", tZONE, -600 },
    { "x", tZONE, -660 },
    { "y", tZONE, -720 },
    { "z", tZONE, 0 },
};

// The scanner's own character classes, so that no locale changes them.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

template <size_t N>
const table *find_exact(const table (&tab)[N], const char *word)
{
    for (const table &t : tab)
        if (strcmp(word, t.name) == 0)
            return &t;
    return nullptr;
}

int found(GETDATE_YYSTYPE *lvalp, const table *t)
{
    lvalp->number = t->value;
    return t->type;
}

int lookup_word(GETDATE_YYSTYPE *lvalp, char *word)
{
    for (char *q = word; *q; q++)
        if (*q >= 'A' && *q <= 'Z')
            *q = static_cast<char>(*q - 'A' + 'a');

    if (strcmp(word, "am") == 0 || strcmp(word, "a.m.") == 0) {
        lvalp->number = MER_AM;
        return tMERIDIAN;
    }
    if (strcmp(word, "pm") == 0 || strcmp(word, "p.m.") == 0) {
        lvalp->number = MER_PM;
        return tMERIDIAN;
    }

    size_t len = strlen(word);
    bool abbrev = false;
    if (len == 3) {
        abbrev = true;
    } else if (len == 4 && word[3] == '.') {
        abbrev = true;
        word[3] = '\0';
    }
    for (const table &t : month_day_table) {
        if (abbrev ? strncmp(word, t.name, 3) == 0 : strcmp(word, t.name) == 0)
            return found(lvalp, &t);
    }

    if (const table *t = find_exact(timezone_table, word))
        return found(lvalp, t);

    if (strcmp(word, "dst") == 0)
        return tDST;

    if (const table *t = find_exact(units_table, word))
        return found(lvalp, t);
    len = strlen(word);
    if (len > 0 && word[len - 1] == 's') {
        word[len - 1] = '\0';
        const table *t = find_exact(units_table, word);
        word[len - 1] = 's';
        if (t)
            return found(lvalp, t);
    }

    if (const table *t = find_exact(other_table, word))
        return found(lvalp, t);

    if (len == 1) {
        if (const table *t = find_exact(military_table, word))
            return found(lvalp, t);
    }

    bool had_dots = false;
    char *to = word;
    for (const char *from = word; *from; from++) {
        if (*from == '.')
            had_dots = true;
        else
            *to++ = *from;
    }
    *to = '\0';
    if (had_dots) {
        if (const table *t = find_exact(timezone_table, word))
            return found(lvalp, t);
    }

    return tID;
}

} // namespace

// One token from pc->input. The end of the text is token 0, and the scanner
// never steps over the NUL, however often it is called again.
static int getdate_yylex(GETDATE_YYSTYPE *lvalp, parser_control *pc)
{
    for (;;) {
        const char *s = pc->input;
        while (is_space(*s))
            s++;
        pc->input = s;
        char c = *s;

        if (is_digit(c) || c == '-' || c == '+') {
            int sign = 0;
            if (c == '-' || c == '+') {
                sign = c == '-' ? -1 : 1;
                s++;
                if (!is_digit(*s)) {
                    // a stray sign is dropped
                    pc->input = s;
                    continue;
                }
            }
            long n = 0;
            bool too_big = false;
            for (; is_digit(*s); s++) {
                if (__builtin_mul_overflow(n, 10L, &n) || __builtin_add_overflow(n, static_cast<long>(*s - '0'), &n))
                    too_big = true;
            }
            pc->input = s;
            if (too_big)
                return tID; // no rule accepts it
            lvalp->number = sign < 0 ? -n : n;
            return sign ? tSNUMBER : tUNUMBER;
        }

        if (is_alpha(c)) {
            char word[20];
            size_t len = 0;
            for (; is_alpha(*s) || *s == '.'; s++)
                if (len < sizeof word - 1)
                    word[len++] = *s;
            word[len] = '\0';
            pc->input = s;
            return lookup_word(lvalp, word);
        }

        if (c == '(') {
            int depth = 0;
            do {
                c = *s;
                if (c == '\0') {
                    pc->input = s;
                    return 0;
                }
                s++;
                if (c == '(')
                    depth++;
                else if (c == ')')
                    depth--;
            } while (depth > 0);
            pc->input = s;
            continue;
        }

        if (c == '\0')
            return 0;
        pc->input = s + 1;
        return static_cast<unsigned char>(c);
    }
}

static void getdate_yyerror(parser_control *, const char *)
{
    // get_date reports nothing; a failed parse is its -1
}

namespace {

constexpr long SECS_PER_DAY = 24L * 60 * 60;

bool add_time(time_t *acc, long long v)
{
    return !__builtin_add_overflow(*acc, v, acc);
}

// Seconds since midnight, or -1 when the time of day is not valid.
long to_seconds(long hours, long minutes, long seconds, long meridian)
{
    if (minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59)
        return -1;
    switch (meridian) {
    case MER_24:
        if (hours < 0 || hours > 23)
            return -1;
        break;
    case MER_AM:
        if (hours < 1 || hours > 12)
            return -1;
        if (hours == 12)
            hours = 0;
        break;
    case MER_PM:
        if (hours < 1 || hours > 12)
            return -1;
        hours = hours == 12 ? 12 : hours + 12;
        break;
    default:
        return -1;
    }
    return (hours * 60 + minutes) * 60 + seconds;
}

bool local_is_dst(time_t t, bool *isdst)
{
    struct tm tm;
    if (!localtime_r(&t, &tm))
        return false;
    *isdst = tm.tm_isdst > 0;
    return true;
}

// The time of a calendar date with a full year in the parsed zone.
bool convert_full(const parser_control *pc, long month, long day, long year, long hours, long minutes,
                  long seconds, long meridian, dst_mode dst, time_t *result)
{
    int days_in_month[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    if (year < 1970 || year > 2038 || month < 1 || month > 12)
        return false;
    if (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))
        days_in_month[1] = 29;
    if (day < 1 || day > days_in_month[month - 1])
        return false;

    long long julian = day - 1;
    for (long i = 0; i < month - 1; i++)
        julian += days_in_month[i];
    for (long y = 1970; y < year; y++)
        julian += 365 + (y % 4 == 0);
    julian *= SECS_PER_DAY;

    time_t t = 0;
    long tod = to_seconds(hours, minutes, seconds, meridian);
    long long zone;
    if (tod < 0 || __builtin_mul_overflow(pc->timezone, 60LL, &zone) || !add_time(&t, julian)
        || !add_time(&t, zone) || !add_time(&t, tod))
        return false;

    bool isdst = false;
    if (dst == DST_MAYBE && !local_is_dst(t, &isdst))
        return false;
    if ((dst == DST_ON || isdst) && !add_time(&t, -3600))
        return false;
    *result = t;
    return true;
}

// As convert_full, for a year as written: the sign dropped, 0-68 in the
// 2000s, 69-99 in the 1900s.
bool convert(const parser_control *pc, time_t *result)
{
    long year = pc->year < 0 ? -pc->year : pc->year;
    if (year < 69)
        year += 2000;
    else if (year < 100)
        year += 1900;
    return convert_full(pc, pc->month, pc->day, year, pc->hour, pc->minutes, pc->seconds, pc->meridian,
                        pc->dst, result);
}

// The move from start to future, corrected so that crossing a change of
// daylight time keeps the wall-clock hour.
bool dst_correct(time_t start, time_t future, time_t *delta)
{
    struct tm s, f;
    if (!localtime_r(&start, &s) || !localtime_r(&future, &f))
        return false;
    long long d;
    if (__builtin_sub_overflow(static_cast<long long>(future), static_cast<long long>(start), &d))
        return false;
    long long hours = (s.tm_hour + 1) % 24 - (f.tm_hour + 1) % 24;
    if (__builtin_add_overflow(d, hours * 3600, &d))
        return false;
    *delta = d;
    return true;
}

bool relative_date(const parser_control *pc, time_t start, time_t *delta)
{
    struct tm tm;
    if (!localtime_r(&start, &tm))
        return false;
    time_t t = start;
    long long weeks = pc->day_ordinal <= 0 ? pc->day_ordinal : pc->day_ordinal - 1;
    long long forward;
    if (!add_time(&t, SECS_PER_DAY * ((pc->day_number - tm.tm_wday + 7) % 7))
        || __builtin_mul_overflow(weeks, 7 * SECS_PER_DAY, &forward) || !add_time(&t, forward))
        return false;
    return dst_correct(start, t, delta);
}

bool relative_month(const parser_control *pc, time_t start, time_t *delta)
{
    struct tm tm;
    if (!localtime_r(&start, &tm))
        return false;
    long long months;
    if (__builtin_add_overflow(12LL * (tm.tm_year + 1900LL) + tm.tm_mon, pc->rel_months, &months))
        return false;
    time_t t;
    if (!convert_full(pc, static_cast<long>(months % 12 + 1), tm.tm_mday, static_cast<long>(months / 12),
                      tm.tm_hour, tm.tm_min, tm.tm_sec, MER_24, DST_MAYBE, &t))
        return false;
    return dst_correct(start, t, delta);
}

} // namespace

long difftm(const struct tm *a, const struct tm *b)
{
    long long ay = a->tm_year + 1899LL;
    long long by = b->tm_year + 1899LL;
    long long days = a->tm_yday - b->tm_yday
        // leap days between the two years, Gregorian rule
        + ((ay >> 2) - (by >> 2)) - (ay / 100 - by / 100) + ((ay / 100 >> 2) - (by / 100 >> 2))
        + (ay - by) * 365;
    return static_cast<long>(60 * (60 * (24 * days + (a->tm_hour - b->tm_hour)) + (a->tm_min - b->tm_min))
                             + (a->tm_sec - b->tm_sec));
}

time_t get_date(const char *p, struct timeb *now)
{
    struct timeb here;
    if (now == nullptr) {
        here.time = time(nullptr);
        here.millitm = 0;
        here.dstflag = 0;
        struct tm gmt, local;
        if (!gmtime_r(&here.time, &gmt) || !localtime_r(&here.time, &local))
            return -1;
        // the standard-time offset, whatever the season
        long zone = difftm(&gmt, &local) / 60;
        if (local.tm_isdst > 0)
            zone += 60;
        here.timezone = static_cast<short>(zone);
        now = &here;
    }

    struct tm tm;
    if (!localtime_r(&now->time, &tm))
        return -1;

    parser_control pc{};
    pc.input = p;
    pc.year = tm.tm_year + 1900L;
    pc.month = tm.tm_mon + 1;
    pc.day = tm.tm_mday;
    pc.timezone = now->timezone;
    pc.dst = DST_MAYBE;
    pc.meridian = MER_24;

    if (getdate_yyparse(&pc) != 0 || pc.overflow || pc.times_seen > 1 || pc.dates_seen > 1
        || pc.days_seen > 1 || pc.zones_seen > 1)
        return -1;

    time_t start;
    if (pc.dates_seen || pc.times_seen || pc.days_seen) {
        if (!convert(&pc, &start))
            return -1;
    } else {
        start = now->time;
        if (!pc.rels_seen && !add_time(&start, -((tm.tm_hour * 60L + tm.tm_min) * 60L + tm.tm_sec)))
            return -1;
    }

    if (!add_time(&start, pc.rel_seconds))
        return -1;

    time_t delta;
    if (pc.rel_months != 0) {
        if (!relative_month(&pc, start, &delta) || !add_time(&start, delta))
            return -1;
    }

    if (pc.days_seen && !pc.dates_seen) {
        if (!relative_date(&pc, start, &delta) || !add_time(&start, delta))
            return -1;
    }

    return start == -1 ? 0 : start;
}
