// The engine as the layers above it see it. The collection layer and the programs include this
// header and no other of src/udb/; the rest are the engine's own and may change with it.
//
// - TUdbDataBase (UdbDatabase.h): one connection to one database file: connecting, the tables,
//   transactions, the connections that share the file; kUdbMaxFileSize, the largest file.
// - TUdbTable (udbDataSet.h): the cursor over one table, its field and index definitions, the
//   field types (TFieldType) and values (TUdbValue).
// - EUdbDatabaseError (udbErrors.h): every failure of the engine, its codes, IsLockTimeout.
// - CheckDatabase (udbCheck.h): the integrity check of a database file.
// - CompactDatabase (udbCompact.h): compacting a database file; EUdbDatabaseInUse.
// - MeasureSpace (udbSpace.h): how a database file uses its pages.
#pragma once

#include "udb/UdbDatabase.h"
#include "udb/udbCheck.h"
#include "udb/udbCompact.h"
#include "udb/udbDataSet.h"
#include "udb/udbErrors.h"
#include "udb/udbSpace.h"
