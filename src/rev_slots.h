#pragma once
// The two revision-or-date slots of the comparing commands (diff, rdiff):
// the first -r or -D fills slot 1, the second fills slot 2, whichever
// option each is; a third is refused.

// A revision is kept as given (the caller's argument, not copied); a date
// is the Make_Date form, owned by the record.
struct rev_slots {
    char *rev1;
    char *date1;
    char *rev2;
    char *date2;
};

// Files arg into the next free slot: opt 'r' as a revision, 'D' as a date
// (converted, fatal when it cannot be read). A third value is fatal "no
// more than two revisions/dates can be specified".
void rev_slots_add(struct rev_slots *s, int opt, char *arg);
// 1 when slot 1 (2) holds a revision or a date.
int rev_slot1_filled(const struct rev_slots *s);
int rev_slot2_filled(const struct rev_slots *s);
// Frees the dates and empties both slots.
void rev_slots_clear(struct rev_slots *s);
// Client side: sends both slots, each as "-r" and its revision or as a date.
void rev_slots_send(const struct rev_slots *s);
