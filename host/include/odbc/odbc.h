// The ODBC utility layer: connection, statement builders, cursors, inserts
// and the clean-up collector.
#pragma once

#include "odbc/collector.h"
#include "odbc/columninfo.h"
#include "odbc/connection.h"
#include "odbc/diagnostic.h"
#include "odbc/insert.h"
#include "odbc/select.h"
#include "odbc/sqlhelpers.h"
#include "odbc/sqllogger.h"
