// The database schema of the help desk's stored tables, made from the record
// classes' own column definitions, and the addition of custom contact fields.
#pragma once

#include <string>
#include <vector>

#include "omCore.h"
#include "omSqlClient.h"

class TomDBContactField;

// The column type of aProperty's kind in aDialect's schema (see the two below).
// Raises om::Exception for a kind the engine cannot store.
std::string DBSchemaColumnType(const om::TOmProperty& aProperty, const om::TomSqlDialect& aDialect);

// The statements that create "CONTACTFIELDS", "USERS", "CONTACTS" (fixed columns)
// and "GLOBALSETTINGS" when missing, in aDialect, each with a UNIQUE index on its
// record-GUID column. Every statement is idempotent.
std::vector<std::string> DBSchemaStatements(const om::TomSqlDialect& aDialect);

// The SQL type a column of aProperty's kind is stored as: INTEGER for integer
// and Boolean kinds, REAL for doubles, NUMERIC for amounts (which the engine
// writes as SQL numbers; columns of older files declared TEXT keep working),
// TEXT for texts, GUIDs and date-times. Raises om::Exception for a kind the
// engine cannot store.
std::string DBSchemaColumnType(const om::TOmProperty& aProperty);

// DBSchemaStatements in SQLite's dialect.
std::vector<std::string> DBSchemaStatements();

// The PostgreSQL type a column of aProperty's kind is stored as: integer, bigint,
// double precision, numeric(19,4) for amounts, boolean, timestamp for date-times
// and dates, text for texts and GUIDs. Raises om::Exception for a kind the engine
// cannot store.
std::string DBSchemaColumnTypePg(const om::TOmProperty& aProperty);

// The statements of DBSchemaStatements for PostgreSQL: the same tables and
// columns in PostgreSQL's types, each key a bigint identity column, each record
// GUID with a unique index. Every statement is idempotent.
std::vector<std::string> DBSchemaStatementsPg();

// The statements that create the unique indexes the help desk's rules ask of
// the database, in aDialect: logins unique with the letters a-z taken as A-Z (as
// the password hash takes them), setting names unique. Idempotent.
std::vector<std::string> DBUniqueIndexStatements(const om::TomSqlDialect& aDialect);

// The rows of aEngine's database that share a login (letters a-z taken as A-Z)
// or a setting name, one line per shared value naming the table, the value and
// the keys; empty when there are none. Raises the engine's errors.
std::vector<std::string> DBDuplicateRows(om::IomDBEngine& aEngine);

// Creates the stored tables and indexes that aEngine's database lacks, in one
// transaction unit of the engine (other threads' calls wait for it, so its
// rollback never takes their writes), in the dialect of aEngine (SQLite's for an
// engine that names none); a database that has
// them already is left unchanged. A unique index that rows of the database
// break is left out and the rest created: the answer has a line per such index,
// naming it and the rows (see DBDuplicateRows); empty when every index is in
// place. Raises the engine's errors, after rolling back.
std::vector<std::string> CreateDBSchema(om::IomDBEngine& aEngine);

// Adds a custom contact field: the "CONTACTS" column named by aField's
// "FIELD_NAME" (typed by its "FIELD_TYPE") and aField's "CONTACTFIELDS" row,
// together in one transaction, so that neither exists without the other. aField
// must be new and name table "CONTACTS". Raises om::Exception for other input and
// the engine's errors (both after rolling back; aField's key is then as before).
// Contacts made afterwards see the field once TomDBContact::ResetTemplate ran.
void AddContactCustomField(om::IomDBEngine& aEngine, TomDBContactField& aField);
