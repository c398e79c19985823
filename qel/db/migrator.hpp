#pragma once

namespace Torvi { namespace DB { namespace Adapters { namespace SQLite {
class Connection;
}}}} // namespace Torvi::DB::Adapters::SQLite

namespace QEL { namespace DB {

// Brings a database, new or old, to the current schema. Each step runs once,
// in order, and db_schema.version records the last one that completed, so a
// start after a failure resumes at the failed step. A database at a version
// newer than this program knows is left untouched.
class Migrator {
public:
    // Version of a database that ran every step.
    static constexpr int current_version = 6;

    // Runs every step the database has not run yet. Throws the SQLite
    // layer's Exception on failure.
    static void migrate(Torvi::DB::Adapters::SQLite::Connection& connection);

    // Same, but stops after step `up_to` (for building older databases).
    static void migrate(Torvi::DB::Adapters::SQLite::Connection& connection, int up_to);

    // Replaces every stored password that is not a hash yet by its hash, in
    // one transaction; returns how many it replaced. Step 5 does it once,
    // and the server again at every start, so that a password written in
    // the clear afterwards (by hand, by an older release, by a restore)
    // logs in after a restart. Needs the "usuario" table.
    static int proteger_senhas(Torvi::DB::Adapters::SQLite::Connection& connection);
};

}} // namespace QEL::DB
