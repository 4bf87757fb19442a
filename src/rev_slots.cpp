// The two revision-or-date slots shared by diff and rdiff.

#include "rev_slots.h"

#include <cstdlib>

#include "client.h"
#include "error.h"
#include "getdate.h"

// Fills, empties and sends a pair of slots that each hold a revision or a date. Slot 1 is filled
// before slot 2, so a full slot 2 means that both are taken.
int rev_slot1_filled(const struct rev_slots *s) { return s->rev1 != nullptr || s->date1 != nullptr; }
int rev_slot2_filled(const struct rev_slots *s) { return s->rev2 != nullptr || s->date2 != nullptr; }

void rev_slots_add(struct rev_slots *s, int opt, char *arg)
{
    if (rev_slot2_filled(s))
        error(1, 0, "no more than two revisions/dates can be specified");
    // Chosen by what is filled, not by option: "-D" then "-r 1.3" sets date1 and rev2.
    bool second = rev_slot1_filled(s) != 0;
    if (opt == 'r')
        (second ? s->rev2 : s->rev1) = arg;
    else
        (second ? s->date2 : s->date1) = Make_Date(arg);
}

void rev_slots_clear(struct rev_slots *s)
{
    free(s->date1);
    free(s->date2);
    s->rev1 = s->date1 = s->rev2 = s->date2 = nullptr;
}

void rev_slots_send(const struct rev_slots *s)
{
    option_with_arg("-r", s->rev1);
    if (s->date1 != nullptr)
        client_senddate(s->date1);
    option_with_arg("-r", s->rev2);
    if (s->date2 != nullptr)
        client_senddate(s->date2);
}
