#include "widgets/handlerguard.h"

#include "platform/exception.h"
#include "widgets/dialogs.h"

#include <QAbstractButton>

#include <exception>

namespace {

// One control change of ours that is under way. The first handler to start inside it is the
// nested one; handlers that start later (a timer tick in a message box's event loop, say) are
// handlers of their own.
struct ControlChange
{
    ControlChange *outer = nullptr;
    bool claimed = false;
    std::exception_ptr error;
};

ControlChange *g_innermost = nullptr;

void showError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception &shown) {
        showError(shown);
    } catch (...) {
        showError(Exception(QString()));
    }
}

} // namespace

void runHandler(const std::function<void()> &body)
{
    ControlChange *const change = g_innermost && !g_innermost->claimed ? g_innermost : nullptr;
    if (change)
        change->claimed = true;
    try {
        body();
    } catch (...) {
        if (change)
            change->error = std::current_exception();
        else
            showError(std::current_exception());
    }
}

void setCheckedFromCode(QAbstractButton *box, bool checked)
{
    ControlChange change;
    change.outer = g_innermost;
    g_innermost = &change;
    struct Restore
    {
        ControlChange &change;
        ~Restore() { g_innermost = change.outer; }
    } restore{change};
    box->setChecked(checked);
    if (change.error)
        std::rethrow_exception(change.error);
}
