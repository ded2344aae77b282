// The download thread's event loop and the test server need a QCoreApplication.

#include "support/qt_application.h"

QUORVANE_QT_APPLICATION(QCoreApplication);
