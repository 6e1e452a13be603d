// A handler run by a signal connected by its signature, for senders whose headers the slice
// workspace does not include.
#pragma once

#include <QObject>
#include <functional>

namespace Gui {

// Runs a handler when a string-connected signal arrives.
class SignalRelay : public QObject {
    Q_OBJECT

public:
    SignalRelay(QObject* parent, std::function<void()> handler, bool once = false)
        : QObject(parent), run(std::move(handler)), once(once) {}

public slots:
    void Fire() {
        if (fired && once) return;
        fired = true;
        if (once) {
            if (QObject* from = sender()) QObject::disconnect(from, nullptr, this, nullptr);
            deleteLater();
        }
        // A copy: the handler may end the context, and this relay with it.
        const std::function<void()> handler = run;
        if (handler) handler();
    }

private:
    std::function<void()> run;
    bool once;
    bool fired = false;
};

}  // namespace Gui
