#pragma once
// Ctrl+C in the console ends the program with a farewell line and status 0.

#include <QObject>
#include <QTimer>

namespace mirelo {

// The signal handler only sets a flag (nothing else is safe there); a timer on the GUI thread
// notices it, prints the farewell and ends the process. An interrupt that arrives while the
// program is still being built is acted on as soon as the event loop runs.
class ConsoleInterrupt : public QObject {
  public:
    // Installs the handler for SIGINT; call once, early in main.
    static void install();
    // Starts watching the flag (needs the Qt application).
    explicit ConsoleInterrupt(QObject* parent = nullptr);

  private:
    void check();
    QTimer timer_;
};

}  // namespace mirelo
