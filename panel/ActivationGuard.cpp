/*
 * Departures count only while no dialog is open or handing the activation back.
 */
#include "ActivationGuard.h"

namespace korvane {

void ActivationGuard::dialogOpened()
{
    ++dialogs_;
}

void ActivationGuard::dialogClosed(bool overWindow)
{
    // With two dialogs open, the first close leaves the count at 1 and both flags untouched.
    if (dialogs_ > 0 && --dialogs_ == 0 && overWindow) {
        away_ = false;
        handingBack_ = true;
    }
}

bool ActivationGuard::activated()
{
    if (dialogs_ > 0)
        return false;
    handingBack_ = false;
    bool genuine = away_;
    away_ = false;
    return genuine;
}

void ActivationGuard::wentAway()
{
    if (dialogs_ == 0 && !handingBack_)
        away_ = true;
}

}  // namespace korvane
