// The application entry point (see MainWindow.h).
