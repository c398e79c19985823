// The four text reports: exact bytes for a small stored fixture, the edge
// cases of their layout, and how they fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "qel/db/mapper/exception.hpp"
#include "qel/report/boolean_text.hpp"
#include "qel/report/dados.hpp"
#include "qel/report/estado.hpp"
#include "qel/report/eventos.hpp"
#include "qel/report/localization.hpp"
#include "qel/report/log.hpp"
#include "report_fixture.hpp"

using namespace QEL::Report;
using qeltest::ReportTest;

namespace {

// Splits on '\n'. A trailing newline adds no empty last element, while a blank line in the middle
// becomes "", so "a\n\nb\n" gives {"a", "", "b"}.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The line of the state report whose label is `label`, or "" when absent.
std::string line_with(const std::string& report, const std::string& label) {
    // The first line containing the label wins, so each label passed in must appear in only one
    // line.
    for (const std::string& line : lines_of(report))
        if (line.find(label) != std::string::npos) return line;
    return std::string();
}

// Counts the flushes a report asks for.
class CountingBuf : public std::stringbuf {
public:
    // The number of sync calls, which is the number of times the stream was flushed into this
    // buffer.
    int syncs = 0;

protected:
    // Counts the flush and then lets the stringbuf do its usual sync, so the text is kept.
    int sync() override {
        ++syncs;
        return std::stringbuf::sync();
    }
};

// --- state report --------------------------------------------------------------

TEST_F(ReportTest, EstadoWidth30) {
    // The whole report is compared byte for byte with the expected text.
    std::ostringstream out;
    Estado::print(out, equipamento(), config_, 30);
    EXPECT_EQ(out.str(), qeltest::estado_30);
}

// With width 0 the labels are not padded, so every item line has exactly a two-space indent.
TEST_F(ReportTest, EstadoWidth0HasNoFill) {
    std::ostringstream out;
    Estado::print(out, equipamento(), config_, 0);
    const std::vector<std::string> lines = lines_of(out.str());
    const std::vector<std::string> wide = lines_of(qeltest::estado_30);
    // The same number of lines as the wide report: only the padding changes, not the layout.
    ASSERT_EQ(lines.size(), wide.size());
    EXPECT_EQ(lines[0], "Identificacao do equipamento:");
    EXPECT_EQ(lines[1], "  Modelo: Nobreak QEL Home 600VA Bivolt");
    // Index 10 is the blank line after the header and nine items of the identification section.
    EXPECT_EQ(lines[10], "");
    EXPECT_EQ(line_with(out.str(), "Carga: "), "  Carga: 37.2%");
    EXPECT_EQ(line_with(out.str(), "Porta: "), "  Porta: /dev/ttyS0");
    // Every item line is the wide one with its fill removed.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string squeezed = wide[i];
        // Turns a padded line into an unpadded one: "   Tensao de saida nominal: 120.0 V" becomes
        // "  Tensao de saida nominal: 120.0 V". Headers and blank lines do not start with two
        // spaces and stay as they are.
        if (squeezed.rfind("  ", 0) == 0) squeezed = "  " + squeezed.substr(squeezed.find_first_not_of(' '));
        EXPECT_EQ(lines[i], squeezed);
    }
}

// A label is right-aligned within the width and never cut. "Carga" (5 characters) in width 10 gets
// 5 spaces, while the 27-character "Mede corrente do carregador" still keeps its two-space indent.
TEST_F(ReportTest, EstadoLabelsLongerThanWidthAreNotCut) {
    std::ostringstream out;
    Estado::print(out, equipamento(), config_, 10);
    EXPECT_EQ(line_with(out.str(), "Mede corrente"), "  Mede corrente do carregador: indefinido");
    EXPECT_EQ(line_with(out.str(), "Carga: "), "     Carga: 37.2%");
}

// A BooleanField has three states: true, false and null. Each must print the same word in the
// report, through operator<< and through boolean_text.
TEST_F(ReportTest, EstadoBooleanTexts) {
    struct Case {
        QEL::DB::BooleanField value;
        const char* text;
    };
    // A default-constructed BooleanField is the null state, printed as "indefinido".
    const Case cases[] = {{true, "sim"}, {false, "nao"}, {QEL::DB::BooleanField(), "indefinido"}};
    for (const Case& c : cases) {
        Equipamento e = equipamento();
        e.evento_efetivo.bypass_ativo = c.value;
        std::ostringstream out;
        Estado::print(out, e, config_, 0);
        EXPECT_EQ(line_with(out.str(), "Bypass ativo: "), std::string("  Bypass ativo: ") + c.text);
        std::ostringstream direct;
        direct << c.value;
        EXPECT_EQ(direct.str(), c.text);
        EXPECT_STREQ(boolean_text(c.value), c.text);
    }
}

// Battery type 1 and 2 have names; any other number (0, 3) and null all print "indefinido".
TEST_F(ReportTest, EstadoTipoBateria) {
    struct Case {
        QEL::DB::NumericField<int> tipo;
        const char* text;
    };
    const Case cases[] = {{1, "estacionaria"}, {2, "selada"}, {3, "indefinido"}, {0, "indefinido"},
                          {QEL::DB::NumericField<int>(), "indefinido"}};
    for (const Case& c : cases) {
        Equipamento e = equipamento();
        e.tipo_bateria = c.tipo;
        std::ostringstream out;
        Estado::print(out, e, config_, 0);
        EXPECT_EQ(line_with(out.str(), "Tipo de bateria: "), std::string("  Tipo de bateria: ") + c.text);
    }
}

// A default Evento leaves every reading null. Numbers then print as zero with their usual
// decimals, and flags print "indefinido", down to the last line.
TEST_F(ReportTest, EstadoNullMeasurementsPrintZero) {
    Equipamento e = equipamento();
    e.evento_efetivo = Evento();
    std::ostringstream out;
    Estado::print(out, e, config_, 0);
    EXPECT_EQ(line_with(out.str(), "Tensao de entrada: "), "  Tensao de entrada: 0.0 V");
    EXPECT_EQ(line_with(out.str(), "Carga: "), "  Carga: 0.0%");
    EXPECT_EQ(line_with(out.str(), "Temperatura: "), "  Temperatura: 0 C");
    EXPECT_EQ(lines_of(out.str()).back(), "  Carregador ativo: indefinido");
}

// The UPS is read without loading its model, and the loaded configuration is copied in, so the
// model is the only unloaded association.
TEST_F(ReportTest, EstadoStopsAtAnUnloadedModel) {
    Equipamento e = equipamento();
    Equipamento unloaded;
    mapper_.load_first(unloaded, equipamento_id_);
    unloaded.configuracao_equipamento_id = e.configuracao_equipamento_id;
    std::ostringstream out;
    // The report writes as it goes: only the first header line is printed before the exception.
    EXPECT_THROW_TEXT(Estado::print(out, unloaded, config_, 30), QEL::DB::Exception,
                      "Cannot load object; container is read-only");
    EXPECT_EQ(out.str(), "Identificacao do equipamento:\n");
}

// This time only the configuration is unloaded, so the identification section prints in full
// first.
TEST_F(ReportTest, EstadoStopsAtAnUnloadedConfiguration) {
    Equipamento e = equipamento();
    Equipamento unloaded;
    mapper_.load_first(unloaded, equipamento_id_);
    unloaded.modelo_id = e.modelo_id;
    std::ostringstream out;
    EXPECT_THROW_TEXT(Estado::print(out, unloaded, config_, 30), QEL::DB::Exception,
                      "Cannot load object; container is read-only");
    const std::string full = qeltest::estado_30;
    // 29 is the length of "Configuracao do equipamento:\n" (28 characters plus the newline), so
    // the output ends right after that header.
    EXPECT_EQ(out.str(), full.substr(0, full.find("Configuracao do equipamento:\n") + 29));
}

// --- data table ----------------------------------------------------------------------

TEST_F(ReportTest, DadosTable) {
    // dados() loads in id order, which matches the row order of dados_table.
    std::ostringstream out;
    Dados::print(out, dados());
    EXPECT_EQ(out.str(), qeltest::dados_table);
}

// Both empty tables are drawn with a 65-character border: 17 for the date column plus 6 × 8 for
// the data columns, or 17 + 48 for the event column.
TEST_F(ReportTest, DadosBordersMatchTheOtherTables) {
    std::ostringstream dados_out, eventos_out;
    Dados::print(dados_out, {});
    Eventos::print(eventos_out, {});
    EXPECT_EQ(lines_of(dados_out.str())[0].size(), 65u);
    EXPECT_EQ(lines_of(dados_out.str())[0].size(), lines_of(eventos_out.str())[0].size());
}

// An empty table is the top border, the two header lines, the border under them and the closing
// border, with no rows.
TEST_F(ReportTest, DadosEmpty) {
    std::ostringstream out;
    Dados::print(out, {});
    const std::string table = qeltest::dados_table;
    const std::string border = table.substr(0, table.find('\n') + 1);
    const std::vector<std::string> lines = lines_of(table);
    EXPECT_EQ(out.str(), border + lines[1] + "\n" + lines[2] + "\n" + border + border);
}

// The row printer is called directly on a bare stream, so the test sets fixed notation and the
// report's localization itself.
TEST_F(ReportTest, DadosSingleRow) {
    std::ostringstream out;
    out << std::fixed;
    QEL::Utils::configure_localization(out);
    Evento e;
    e.created_at = qeltest::at("2024-10-02 03:04:05");
    e.tensao_entrada = 127.04;
    e.tensao_saida = 115.0;
    e.carga = 5.0;
    e.tensao_bateria = 12.0;
    e.temperatura = 25.6;
    Dados::print_evento_simplificado(out, e, Dados::widths);
    // 127.04 rounds to 127.0 and temperature 25.6 to 26, each right-aligned in a seven-character
    // column.
    EXPECT_EQ(out.str(), "|02/Out 03:04:05|  127.0|  115.0|       |    5.0|   12.0|     26|\n");
    // Other widths move the columns.
    std::ostringstream narrow;
    narrow << std::fixed;
    QEL::Utils::configure_localization(narrow);
    // With these widths each value is right-aligned in its own column: 5.0 becomes "  5.0" in
    // width 5, and the blank Freq. column takes 2 spaces.
    Dados::print_evento_simplificado(narrow, e, {15, 6, 6, 2, 5, 5, 3});
    EXPECT_EQ(narrow.str(), "|02/Out 03:04:05| 127.0| 115.0|  |  5.0| 12.0| 26|\n");
}

// --- event and log tables --------------------------------------------------------------

TEST_F(ReportTest, EventosTable) {
    // eventos() returns the rows newest first, matching eventos_table.
    std::ostringstream out;
    Eventos::print(out, eventos());
    EXPECT_EQ(out.str(), qeltest::eventos_table);
}

// The event table has one header line, so an empty one is the border, the header and two borders.
TEST_F(ReportTest, EventosEmpty) {
    std::ostringstream out;
    Eventos::print(out, {});
    const std::vector<std::string> lines = lines_of(qeltest::eventos_table);
    EXPECT_EQ(out.str(), lines[0] + "\n" + lines[1] + "\n" + lines[0] + "\n" + lines[0] + "\n");
}

// The second row (05/Fev 13:47:00) gets a tipo with no text, so print throws a runtime_error
// there.
TEST_F(ReportTest, EventosStopsAtAnUnknownType) {
    std::vector<Evento> list = eventos();
    list[1].tipo = 14;
    std::ostringstream out;
    EXPECT_THROW(Eventos::print(out, list), std::runtime_error);
    const std::vector<std::string> lines = lines_of(qeltest::eventos_table);
    // The borders, the header and the first row stay written; there is no closing border.
    EXPECT_EQ(out.str(), lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n");
}

// The extra row is the newest, so it is first. A default Log has a null timestamp and message: it
// prints "not-a-date-time" and a blank padded cell.
TEST_F(ReportTest, LogTable) {
    const std::string sessenta(60, 'x');
    store_log("2024-09-01 07:00:00", sessenta);
    std::vector<Log> list = logs();
    list.push_back(Log()); // null timestamp, null message
    std::ostringstream out;
    QEL::Report::Log::print(out, list);
    EXPECT_EQ(out.str(),
              "+---------------+-----------------------------------------------+\n"
              "|Data           |Mensagem                                       |\n"
              "+---------------+-----------------------------------------------+\n"
              "|01/Set 07:00:00|" + sessenta + "|\n"
              "|09/Ago 10:11:12|Conex\xe3o com o cliente 10.0.0.5 recusada        |\n"
              "|not-a-date-time|                                               |\n"
              "+---------------+-----------------------------------------------+\n");
    // The 60-character message makes its row 13 wider than the border; the
    // ISO-8859-1 row, one byte per letter, is exactly as wide.
    const std::vector<std::string> lines = lines_of(out.str());
    // A message is not cut: 60 characters in a 47-character column makes the row 13 characters
    // longer than the border.
    EXPECT_EQ(lines[3].size(), lines[0].size() + 13);
    EXPECT_EQ(lines[4].size(), lines[0].size());
}

TEST_F(ReportTest, LogEmpty) {
    std::ostringstream out;
    QEL::Report::Log::print(out, {});
    EXPECT_EQ(out.str(),
              "+---------------+-----------------------------------------------+\n"
              "|Data           |Mensagem                                       |\n"
              "+---------------+-----------------------------------------------+\n"
              "+---------------+-----------------------------------------------+\n");
}

// --- flushing ------------------------------------------------------------------------

TEST_F(ReportTest, EveryLineIsFlushed) {
    // Every query runs before the loop, so each case only prints data already in memory.
    const Equipamento e = equipamento();
    const std::vector<Evento> d = dados(), ev = eventos();
    const std::vector<Log> l = logs();
    struct Case {
        const char* name;
        std::function<void(std::ostream&)> print;
    };
    const Case cases[] = {
        {"estado", [&](std::ostream& os) { Estado::print(os, e, config_, 30); }},
        {"dados", [&](std::ostream& os) { Dados::print(os, d); }},
        {"eventos", [&](std::ostream& os) { Eventos::print(os, ev); }},
        {"log", [&](std::ostream& os) { QEL::Report::Log::print(os, l); }},
    };
    // A fresh buffer for each report, so the counts do not add up across cases.
    for (const Case& c : cases) {
        CountingBuf buf;
        std::ostream os(&buf);
        c.print(os);
        const std::string text = buf.str();
        // One flush per line: dados_table's eight lines must give eight sync calls, and a final
        // line with no newline would fail the next check.
        EXPECT_EQ(buf.syncs, static_cast<int>(std::count(text.begin(), text.end(), '\n'))) << c.name;
        EXPECT_EQ(text.back(), '\n') << c.name;
    }
}

} // namespace
