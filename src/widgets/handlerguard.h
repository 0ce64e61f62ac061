#pragma once

#include <functional>
#include <utility>

class QAbstractButton;

// No error may unwind through the toolkit's frames: Qt's widget code is built without exception
// support, so its clean-ups would be skipped (a check box left drawn ticked, its guard leaked).
//
// Every handler the toolkit calls runs through runHandler(), which catches what its body raises.
// A handler that runs nested inside one of our own control changes (setCheckedFromCode) keeps
// the error, and that call rethrows it once the toolkit has returned, so the handler that made
// the change stops at that point, as if the error had passed straight through. The outermost
// handler hands the error to the error display.
void runHandler(const std::function<void()> &body);

// A slot for connect(): `body` run as a handler.
template<typename Body>
auto handler(Body body)
{
    return [body = std::move(body)] {
        runHandler(body);
    };
}

// Sets a check box from code. Its handler runs at once when the state changes; an error it
// raised leaves from here.
void setCheckedFromCode(QAbstractButton *box, bool checked);
