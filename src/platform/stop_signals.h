#pragma once

// SIGTERM, and SIGINT and SIGHUP unless started ignored, end the run cleanly, with status 128 +
// signal, on every way out: the handler only writes the signal's number to a socket pair; the main
// thread takes it from there. Made first thing in main (after the standard streams), before anything
// that must be released on the way out (the port and its lock file) exists, so no signal after that
// point can end the process by the default action.
class StopSignals {
 public:
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Once the application object exists (and for as long as it does): the event loop, also a
  // message box's, ends with 128 + signal as soon as it sees a signal, one that came before included.
  void watch();

  // The first signal received so far, or 0. Main thread.
  int received();

  // Readable from the first signal on, for good (nobody reads it): a write that waits for its reader
  // watches it, so that no thread waits for a reader once the run is stopping. -1 until a StopSignals
  // has been made.
  static int stopping_fd();

 private:
  bool watching_ = false;
  int received_ = 0;
};
