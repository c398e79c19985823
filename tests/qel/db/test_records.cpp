/*
 * Tests the object mapper against the record models: the SQL each dump issues, round trips of
 * stored values, the lazily loaded association in Cliente.script_id, and the composite list of
 * EventoNotificacao rows owned by a DestinatarioNotificacao. RecordsTest builds the admin schema
 * before each test body runs. Its helpers store records through mapper_. They also read child
 * types in two ways: from the table with raw SQL, and from the list the object holds in memory.
 * Comparing the two shows what was really written. MigratedRecordsTest runs the server's migration
 * instead, then checks the same records against that schema and its seeded client row.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "mapper_fixture.hpp"
#include "qel/db/mapper/foreign_key_setter_proxy.hpp"
#include "qel/db/model/cliente.hpp"
#include "qel/db/model/destinatario_notificacao.hpp"
#include "qel/db/model/evento_notificacao.hpp"
#include "qel/db/model/log.hpp"
#include "qel/db/model/script.hpp"
#include "qel/db/model/usuario.hpp"
#include "support/banco_migrado.hpp"

using namespace QEL::DB;
using namespace QEL::DB::Model;

namespace {

class RecordsTest : public qeltest::MapperTest {
protected:
    // Runs before every test body, so the tables exist for the first dump;
    // DumpingTheOwnerDoesNotWriteChildren expects its first stored owner to get id 1, which needs
    // empty tables here.
    RecordsTest() { setup_sql(qeltest::admin_schema); }

    // Returns the record after the dump has given it an id; script_id.set refuses a record without
    // one.
    Script stored_script(const std::string& nome, const std::string& conteudo) {
        Script s;
        s.nome = nome;
        s.conteudo = conteudo;
        mapper_.dump(s);
        return s;
    }

    DestinatarioNotificacao stored_destinatario(const std::string& endereco) {
        DestinatarioNotificacao d;
        d.endereco = endereco;
        mapper_.dump(d);
        return d;
    }

    // Reads tipo_evento straight from the table in id order, without the mapper, so tests see what
    // was written; an owner with no rows gives an empty vector.
    std::vector<int> tipos_stored(int destinatario_id) {
        std::vector<int> tipos;
        auto st = connection_->create_statement(
            "SELECT tipo_evento FROM evento_notificacao WHERE destinatario_notificacao_id = " +
            std::to_string(destinatario_id) + " ORDER BY id");
        while (st.step()) tipos.push_back(std::any_cast<int>(st.columns()[std::size_t(0)].value));
        return tipos;
    }

    // The counterpart of tipos_stored for the children the object holds, in list order, which may
    // differ from the table when a write fails or is skipped.
    static std::vector<int> tipos_of(const DestinatarioNotificacao& d) {
        std::vector<int> tipos;
        for (const EventoNotificacao& e : d.eventos_notificacao.children()) tipos.push_back(e.tipo_evento.value());
        return tipos;
    }
};

} // namespace

// A new record's INSERT names every declared column except id, in declaration order, with one
// named parameter each, even for fields left unset.
TEST_F(RecordsTest, ColumnsInDeclaredOrder) {
    Cliente c;
    c.ip = "192.168.0.5";
    mapper_.dump(c);
    EXPECT_EQ(last_sql(),
              "INSERT INTO cliente (ip, porta, acao_cliente, script_id) VALUES (:ip, :porta, :acao_cliente, :script_id)");
    Script s;
    mapper_.dump(s);
    EXPECT_EQ(last_sql(), "INSERT INTO script (nome, conteudo) VALUES (:nome, :conteudo)");
    Usuario u;
    mapper_.dump(u);
    EXPECT_EQ(last_sql(), "INSERT INTO usuario (usuario, senha) VALUES (:usuario, :senha)");
    Log l;
    mapper_.dump(l);
    EXPECT_EQ(last_sql(), "INSERT INTO log (created_at, mensagem) VALUES (:created_at, :mensagem)");
    DestinatarioNotificacao d;
    mapper_.dump(d);
    EXPECT_EQ(last_sql(), "INSERT INTO destinatario_notificacao (endereco) VALUES (:endereco)");
    EventoNotificacao e;
    mapper_.dump(e);
    EXPECT_EQ(last_sql(),
              "INSERT INTO evento_notificacao (tipo_evento, destinatario_notificacao_id)"
              " VALUES (:tipo_evento, :destinatario_notificacao_id)");
}

// typeof reports the storage class SQLite kept, so "text" shows the script body was not converted;
// the load must return it byte for byte, newlines included.
TEST_F(RecordsTest, ScriptBodyIsStoredAsTextInItsIntegerColumn) {
    const Script s = stored_script("desligar", "#!/bin/sh\nshutdown -h now\n");
    EXPECT_EQ(std::any_cast<std::string>(cell("SELECT typeof(conteudo) FROM script")), "text");
    Script loaded;
    mapper_.load_first(loaded, s.id.value());
    EXPECT_EQ(loaded.conteudo.value(), "#!/bin/sh\nshutdown -h now\n");
    EXPECT_EQ(loaded.nome.value(), "desligar");
}

TEST_F(RecordsTest, LogEntryKeepsItsTimestamp) {
    Log l;
    l.created_at = DateTimeField::now();
    l.mensagem = "Cliente 10.0.0.3 desligado";
    mapper_.dump(l);
    std::vector<Log> list;
    mapper_.load(list);
    ASSERT_EQ(list.size(), 1u);
    // Equality means storing and reading back lost nothing of the value now() produced.
    EXPECT_EQ(list[0].created_at.value(), l.created_at.value());
    EXPECT_EQ(list[0].mensagem.value(), l.mensagem.value());
}

// --- Associations, through Cliente.script_id -------------------------------

TEST_F(RecordsTest, AssociationLoadsTheReferencedRecord) {
    const Script s = stored_script("hibernar", "echo");
    Cliente c;
    c.ip = "10.0.0.2";
    c.acao_cliente = 1;
    // set takes the stored record's id as the key, and the dump writes exactly that id into
    // cliente.script_id.
    c.script_id.set(s);
    mapper_.dump(c);
    EXPECT_EQ(std::any_cast<int>(cell("SELECT script_id FROM cliente")), s.id.value());

    Cliente loaded;
    mapper_.load_first(loaded, c.id.value());
    // A freshly loaded Cliente holds only the key; the Script is fetched by id on the first
    // load().
    EXPECT_FALSE(loaded.script_id.is_loaded());
    EXPECT_EQ(loaded.script_id.foreign_key().value(), s.id.value());
    loaded.script_id.load();
    EXPECT_EQ(last_sql(), "SELECT * FROM script WHERE id = :id");
    EXPECT_TRUE(loaded.script_id.is_loaded());
    EXPECT_EQ(loaded.script_id->nome.value(), "hibernar");

    // Loading again does nothing; copies share the loaded object.
    const std::size_t issued = statements_.size();
    // statements_ records every issued statement, so an unchanged size proves a second load on a
    // loaded association queries nothing.
    loaded.script_id.load();
    EXPECT_EQ(statements_.size(), issued);
    // Copying the Cliente shares the association's loaded object instead of fetching or
    // duplicating it, so both pointers compare equal.
    Cliente copy = loaded;
    EXPECT_EQ(copy.script_id.object().get(), loaded.script_id.object().get());
}

TEST_F(RecordsTest, AssociationToADeletedRowThrowsAndHoldsNoObject) {
    const Script s = stored_script("x", "y");
    Cliente c;
    c.ip = "10.0.0.2";
    c.script_id.set(s);
    mapper_.dump(c);
    // Deletes the Script row by table name and id, leaving the stored key pointing at no row.
    mapper_.destroy_object("script", s.id.value());

    Cliente loaded;
    mapper_.load_first(loaded, c.id.value());
    // The failed load names the table and id, and leaves the association unloaded with a null
    // object; -> then throws instead of yielding a Script.
    EXPECT_THROW_TEXT(loaded.script_id.load(), Exception,
                      "No record found in table 'script' with id = " + std::to_string(s.id.value()));
    EXPECT_FALSE(loaded.script_id.is_loaded());
    EXPECT_EQ(loaded.script_id.object(), nullptr);
    EXPECT_THROW_TEXT((void)loaded.script_id->nome, Exception, "Cannot load object; container is read-only");
}

TEST_F(RecordsTest, AssociationWithNullKey) {
    Cliente c;
    c.ip = "localhost";
    mapper_.dump(c);
    // An unset association is stored as SQL NULL, and cell returns an empty any for it.
    EXPECT_FALSE(cell("SELECT script_id FROM cliente").has_value());

    Cliente loaded;
    mapper_.load_first(loaded, c.id.value());
    EXPECT_TRUE(loaded.script_id.foreign_key().is_null());
    // With a null key, load throws instead of querying for a missing id.
    EXPECT_THROW_TEXT(loaded.script_id.load(), Exception, "Cannot load object; foreign key is null");
    EXPECT_EQ(loaded.script_id.object(), nullptr);
}

TEST_F(RecordsTest, AssociationIsReadOnlyBeforeLoading) {
    const Script s = stored_script("x", "y");
    Cliente c;
    c.script_id.set(s);
    const Cliente& view = c;
    // Through a const reference the association cannot load on demand, so both -> and * throw
    // while it is still unloaded.
    EXPECT_THROW_TEXT((void)view.script_id->nome, Exception, "Cannot load object; container is read-only");
    EXPECT_THROW_TEXT((void)*view.script_id, Exception, "Cannot load object; container is read-only");
}

TEST_F(RecordsTest, AssociationSetToAnUnstoredRecordIsRefused) {
    const Script stored = stored_script("a", "echo b");
    Cliente c;
    c.script_id.set(stored);
    Script unstored;
    // A record without an id is refused, and the key set before stays in place, so a failed set
    // changes nothing.
    EXPECT_THROW_TEXT(c.script_id.set(unstored), Exception,
                      "Cannot associate; object does not yet exist in database");
    EXPECT_EQ(c.script_id.foreign_key().value(), stored.id.value());
}

TEST_F(RecordsTest, AssociationSetReleasesTheHeldObject) {
    const Script a = stored_script("a", "echo a");
    const Script b = stored_script("b", "echo b");
    Cliente c;
    c.script_id.set(a);
    // The dump gives c's association a mapper; without one, load throws, as the test below shows.
    mapper_.dump(c);
    c.script_id.load();
    ASSERT_EQ(c.script_id->nome.value(), "a");

    // Setting a new target drops the loaded Script, so the next load fetches b instead of
    // returning a stale a.
    c.script_id.set(b);
    EXPECT_FALSE(c.script_id.is_loaded());
    EXPECT_EQ(c.script_id.object(), nullptr);
    c.script_id.load();
    EXPECT_EQ(c.script_id->nome.value(), "b");
}

TEST_F(RecordsTest, AssociationThatNoProxyMappedHasNoMapperToLoadWith) {
    const Script s = stored_script("a", "echo a");
    Cliente c;
    c.script_id.set(s);
    EXPECT_THROW_TEXT(c.script_id.load(), Exception, "Cannot load object; no mapper");
}

// The proxy walks the model's attributes through map_attributes and sets only the association
// whose name matches. A name the model lacks changes nothing, other fields keep their values, and
// a null pointer sets the key back to null.
TEST_F(RecordsTest, ForeignKeySetterChangesOnlyTheNamedAssociation) {
    EventoNotificacao e;
    e.tipo_evento = 4;
    int key = 12;
    ForeignKeySetterProxy other("script_id", &key);
    e.map_attributes(other);
    EXPECT_TRUE(e.destinatario_notificacao_id.foreign_key().is_null());

    ForeignKeySetterProxy setter("destinatario_notificacao_id", &key);
    e.map_attributes(setter);
    EXPECT_EQ(e.destinatario_notificacao_id.foreign_key().value(), 12);
    EXPECT_EQ(e.tipo_evento.value(), 4);

    ForeignKeySetterProxy clear("destinatario_notificacao_id", nullptr);
    e.map_attributes(clear);
    EXPECT_TRUE(e.destinatario_notificacao_id.foreign_key().is_null());
}

// --- Composites, through DestinatarioNotificacao ---------------------------

TEST_F(RecordsTest, CompositeOfAnUnstoredOwnerIsRefused) {
    DestinatarioNotificacao d;
    d.endereco = "ops@example.com";
    // Every composite operation needs the owner's id, so on an unstored owner load, add and remove
    // all throw and no child row is written.
    EXPECT_THROW_TEXT(d.eventos_notificacao.load(), Exception, "Composing object does not yet exist in database");
    EXPECT_THROW_TEXT(d.add_evento_notificacao(5), Exception, "Composing object does not yet exist in database");
    EXPECT_THROW_TEXT(d.remove_evento_notificacao(5), Exception, "Composing object does not yet exist in database");
    EXPECT_EQ(count_rows("evento_notificacao"), 0);
}

TEST_F(RecordsTest, CompositeLoadsTheOwnersChildren) {
    DestinatarioNotificacao a = stored_destinatario("a@example.com");
    const DestinatarioNotificacao b = stored_destinatario("b@example.com");
    EXPECT_EQ(a.eventos_notificacao.owner_id(), a.id.value());
    // Another owner's row sits between a's rows, so the load must filter by owner and keep row
    // order: a gets 5 and 7, and b's 6 is left out.
    setup_sql("INSERT INTO evento_notificacao (destinatario_notificacao_id, tipo_evento) VALUES (" +
              std::to_string(a.id.value()) + ", 5), (" + std::to_string(b.id.value()) + ", 6), (" +
              std::to_string(a.id.value()) + ", 7);");

    DestinatarioNotificacao loaded;
    mapper_.load_first(loaded, a.id.value());
    loaded.eventos_notificacao.load();
    EXPECT_EQ(last_sql(), "SELECT * FROM evento_notificacao WHERE destinatario_notificacao_id = :destinatario_notificacao_id");
    EXPECT_EQ(tipos_of(loaded), (std::vector<int>{5, 7}));
    EXPECT_EQ(loaded.eventos_notificacao.children()[0].destinatario_notificacao_id.foreign_key().value(),
              a.id.value());
}

TEST_F(RecordsTest, DumpingTheOwnerDoesNotWriteChildren) {
    DestinatarioNotificacao d = stored_destinatario("a@example.com");
    d.add_evento_notificacao(3);
    d.eventos_notificacao.children()[0].tipo_evento = 9;
    d.endereco = "b@example.com";
    // Dumping the owner writes only its own columns, so the child edited in memory to 9 stays 3 in
    // the table.
    mapper_.dump(d);
    EXPECT_EQ(last_sql(), "UPDATE destinatario_notificacao SET endereco = :endereco WHERE id = 1");
    EXPECT_EQ(tipos_stored(d.id.value()), (std::vector<int>{3}));
}

TEST_F(RecordsTest, AddingATypeTwiceStoresOneRow) {
    DestinatarioNotificacao d = stored_destinatario("a@example.com");
    // Each add inserts at once, and a type already present is skipped in both the table and the
    // list: adding 5, 8, 5 gives {5, 8}.
    d.add_evento_notificacao(5);
    EXPECT_EQ(last_sql(),
              "INSERT INTO evento_notificacao (tipo_evento, destinatario_notificacao_id)"
              " VALUES (:tipo_evento, :destinatario_notificacao_id)");
    d.add_evento_notificacao(8);
    d.add_evento_notificacao(5);
    EXPECT_EQ(tipos_stored(d.id.value()), (std::vector<int>{5, 8}));
    EXPECT_EQ(tipos_of(d), (std::vector<int>{5, 8}));
    EXPECT_FALSE(d.eventos_notificacao.children()[0].id.is_null());
    EXPECT_TRUE(d.has_evento_notificacao(8));
    EXPECT_FALSE(d.has_evento_notificacao(9));

    // A fresh copy read from the database sees the same subscriptions.
    DestinatarioNotificacao again;
    // again starts with no children in memory, yet adding 8 still writes no second row, so the
    // duplicate check covers rows stored before this object was loaded.
    mapper_.load_first(again, d.id.value());
    again.add_evento_notificacao(8);
    EXPECT_EQ(tipos_stored(d.id.value()), (std::vector<int>{5, 8}));
}

TEST_F(RecordsTest, RemovingATypeDeletesItsRowAndKeepsTheOthersInOrder) {
    DestinatarioNotificacao d = stored_destinatario("a@example.com");
    const DestinatarioNotificacao other = stored_destinatario("b@example.com");
    // A copy is needed because add changes the object and other is const; other's row with type 6
    // must survive d's removal of 6, which deletes by row id.
    DestinatarioNotificacao other_copy = other;
    other_copy.add_evento_notificacao(6);
    for (int tipo : {2, 6, 10}) d.add_evento_notificacao(tipo);

    d.remove_evento_notificacao(6);
    EXPECT_EQ(last_sql().rfind("DELETE FROM evento_notificacao WHERE id = ", 0), 0u) << last_sql();
    EXPECT_EQ(tipos_of(d), (std::vector<int>{2, 10}));
    EXPECT_EQ(tipos_stored(d.id.value()), (std::vector<int>{2, 10}));
    EXPECT_EQ(tipos_stored(other.id.value()), (std::vector<int>{6}));

    const std::size_t issued = statements_.size();
    // Removing a type the owner does not have issues no statement.
    d.remove_evento_notificacao(7);
    EXPECT_EQ(statements_.size(), issued);
    EXPECT_EQ(tipos_stored(d.id.value()), (std::vector<int>{2, 10}));
}

TEST_F(RecordsTest, FailedInsertOfAChildLeavesTheListUnchanged) {
    DestinatarioNotificacao d = stored_destinatario("a@example.com");
    d.add_evento_notificacao(1);
    // With the table gone the INSERT throws, and the list still holds only 1, so a child joins the
    // list only after its insert succeeds.
    setup_sql("DROP TABLE evento_notificacao;");
    EXPECT_ANY_THROW(d.add_evento_notificacao(2));
    EXPECT_EQ(tipos_of(d), (std::vector<int>{1}));
}

TEST_F(RecordsTest, FailedLoadOfChildrenCanBeRetried) {
    DestinatarioNotificacao d = stored_destinatario("a@example.com");
    setup_sql("ALTER TABLE evento_notificacao RENAME TO guardada;");
    // The failed load leaves is_loaded false, so the later add loads again, sees the row with type
    // 4 inserted meanwhile under d's id 1, and stores no duplicate.
    EXPECT_ANY_THROW(d.eventos_notificacao.load());
    EXPECT_FALSE(d.eventos_notificacao.is_loaded());
    setup_sql("ALTER TABLE guardada RENAME TO evento_notificacao;"
              "INSERT INTO evento_notificacao (destinatario_notificacao_id, tipo_evento) VALUES (1, 4);");
    d.add_evento_notificacao(4);
    EXPECT_EQ(tipos_stored(d.id.value()), (std::vector<int>{4}));
}

// The records fit the schema the server really builds.
class MigratedRecordsTest : public qeltest::MapperTest {
protected:
    // migrar builds the server's real schema, which includes one seeded Cliente, instead of the
    // admin schema.
    MigratedRecordsTest() { qeltest::migrar(*connection_); }
};

TEST_F(MigratedRecordsTest, SeededClientAndNewRecordsOfEveryKindRoundTrip) {
    std::vector<Cliente> clientes;
    mapper_.load(clientes);
    ASSERT_EQ(clientes.size(), 1u);
    EXPECT_EQ(clientes[0].ip.value(), "localhost");
    EXPECT_EQ(clientes[0].acao_cliente.value(), 0);
    EXPECT_TRUE(clientes[0].porta.is_null());
    EXPECT_TRUE(clientes[0].script_id.foreign_key().is_null());

    Script s;
    s.nome = "avisar";
    s.conteudo = "wall 'sem energia'";
    mapper_.dump(s);
    clientes[0].script_id.set(s);
    clientes[0].acao_cliente = 1;
    mapper_.dump(clientes[0]);
    Cliente c;
    mapper_.load_first(c, clientes[0].id.value());
    c.script_id.load();
    EXPECT_EQ(c.script_id->conteudo.value(), "wall 'sem energia'");

    Log l;
    l.created_at = DateTimeField::now();
    l.mensagem = "teste";
    mapper_.dump(l);
    EXPECT_EQ(mapper_.count_objects("log", AnyList()), 1);

    DestinatarioNotificacao d;
    d.endereco = "ops@example.com";
    mapper_.dump(d);
    d.add_evento_notificacao(2);
    DestinatarioNotificacao again;
    // Finds the owner through a condition on endereco; the object loaded this way must report the
    // type added through the other object.
    mapper_.load_first(again, Conditions()("endereco", "ops@example.com"));
    EXPECT_TRUE(again.has_evento_notificacao(2));
}
