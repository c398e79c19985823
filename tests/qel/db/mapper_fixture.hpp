#pragma once
// A mapper over a fresh database file per test, with every statement it
// issues recorded so that tests can check the exact SQL.
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qel/db/mapper/or_mapper.hpp"
#include "support/temp_dir.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

namespace qeltest {

// The application tables the records of these tests live in, with the
// declared types of the real schema.
inline const char* const admin_schema =
    "CREATE TABLE cliente (id INTEGER PRIMARY KEY, ip TEXT, porta INTEGER, acao_cliente INTEGER,"
    " script_id INTEGER);"
    "CREATE TABLE script (id INTEGER PRIMARY KEY, nome TEXT, conteudo INTEGER);"
    "CREATE TABLE log (id INTEGER PRIMARY KEY, created_at DATETIME, mensagem TEXT);"
    "CREATE TABLE destinatario_notificacao (id INTEGER PRIMARY KEY, endereco TEXT);"
    "CREATE TABLE evento_notificacao (id INTEGER PRIMARY KEY, destinatario_notificacao_id INTEGER,"
    " tipo_evento INTEGER);"
    "CREATE TABLE usuario (id INTEGER PRIMARY KEY, usuario TEXT, senha TEXT);";

class MapperTest : public ::testing::Test {
protected:
    using Connection = Torvi::DB::Adapters::SQLite::Connection;
    using Mapper = QEL::DB::ORMapper<Connection>;

    MapperTest()
        : connection_(std::make_unique<Connection>(dir_.file("test.dat"))), mapper_(*connection_) {
        // The mapper calls the observer on whichever thread runs the
        // statement (a notifier's pool worker as well as the test's own),
        // before taking the connection lock: appends are serialised here.
        mapper_.set_statement_observer([this](const std::string& sql) {
            std::lock_guard<std::mutex> guard(statements_mutex_);
            statements_.push_back(sql);
        });
    }

    // Runs DDL or seed rows without recording them.
    void setup_sql(const std::string& sql) { connection_->execute(sql); }

    const std::string& last_sql() const {
        static const std::string none;
        return statements_.empty() ? none : statements_.back();
    }

    // Raw read of one cell, bypassing the mapper.
    std::any cell(const std::string& sql) {
        auto statement = connection_->create_statement(sql);
        if (!statement.step()) return std::any();
        return statement.columns()[std::size_t(0)].value;
    }

    int count_rows(const std::string& table) {
        return std::any_cast<int>(cell("SELECT COUNT(*) FROM " + table));
    }

    TempDir dir_;
    std::unique_ptr<Connection> connection_;
    Mapper mapper_;
    std::mutex statements_mutex_;
    // Read by the tests once the statements they check have run.
    std::vector<std::string> statements_;
};

// Expects `statement` to throw an exception of type E whose what() is `text`.
#define EXPECT_THROW_TEXT(statement, E, text)                                                 \
    do {                                                                                      \
        try {                                                                                 \
            statement;                                                                        \
            ADD_FAILURE() << "no exception from " #statement;                                 \
        } catch (const E& e) {                                                                \
            EXPECT_EQ(std::string(e.what()), std::string(text));                             \
        }                                                                                     \
    } while (0)

} // namespace qeltest
