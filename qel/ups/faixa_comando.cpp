#include "qel/ups/faixa_comando.hpp"

#include <cmath>

namespace QEL {
namespace UPS {

using namespace Types;

const std::vector<FaixaComando>& faixas_comando()
{
    // The byte carries 0-255 hundredths of an ampere or 0-255 V. Within it,
    // the ranges a charger and the mains limits of each voltage range of a
    // small UPS can sensibly take: a charger below 100 mA never charges the
    // batteries, an under-voltage limit must stay below the nominal voltage
    // and an over-voltage limit above it, and an output voltage within about
    // 10 % of the range's nominal.
    static const std::vector<FaixaComando> faixas = {
        {CORRENTE_CARREGADOR, "Corrente do carregador", "mA", 100, 2550, 2550, 0.001},
        {SUBTENSAO_120V, "Subtens\xe3o (120 V)", "V", 80, 115, 255, 1.0},
        {SOBRETENSAO_120V, "Sobretens\xe3o (120 V)", "V", 120, 150, 255, 1.0},
        {SUBTENSAO_220V, "Subtens\xe3o (220 V)", "V", 150, 210, 255, 1.0},
        {SOBRETENSAO_220V, "Sobretens\xe3o (220 V)", "V", 225, 255, 255, 1.0},
        {TENSAO_SAIDA_120V, "Tens\xe3o de sa\xed" "da (120 V)", "V", 100, 130, 255, 1.0},
        {TENSAO_SAIDA_220V, "Tens\xe3o de sa\xed" "da (220 V)", "V", 200, 240, 255, 1.0},
    };
    return faixas;
}

const FaixaComando* faixa_comando(ComandoUPS comando)
{
    for (const FaixaComando& f : faixas_comando())
        if (f.comando == comando)
            return &f;
    return nullptr;
}

std::string recusa_valor(const FaixaComando& f, long long valor)
{
    if (valor >= f.minimo && valor <= f.maximo)
        return {};
    const std::string unidade = std::string(" ") + f.unidade;
    std::string texto = "Valor recusado: " + std::string(f.nome) + " aceita de " + std::to_string(f.minimo) +
                        " a " + std::to_string(f.maximo) + unidade + " (pedido: " + std::to_string(valor) + unidade;
    if (valor < 0 || valor > f.maximo_byte)
        texto += ", al\xe9m do que o comando leva ao no-break: 0 a " + std::to_string(f.maximo_byte) + unidade;
    return texto + "). Nada foi enviado ao no-break.";
}

std::string descrever_valor(const FaixaComando& f, double valor_link)
{
    const long long n = std::llround(valor_link / f.para_link);
    return std::string(f.nome) + " = " + std::to_string(n) + " " + f.unidade;
}

std::string resposta_valor(const FaixaComando& f, int pedido, bool confirmado, const double* informado)
{
    const std::string pedido_texto = std::string(f.nome) + " = " + std::to_string(pedido) + " " + f.unidade;
    if (confirmado)
        return "Comando executado: o no-break informa " +
               (informado ? descrever_valor(f, *informado) : pedido_texto) + ".";
    if (informado)
        return "Comando recusado: o no-break n\xe3o aplicou " + pedido_texto + "; ele informa " +
               descrever_valor(f, *informado) + ".";
    return "Comando recusado: o no-break n\xe3o confirmou " + pedido_texto +
           " a tempo; os valores abaixo s\xe3o os \xfaltimos que ele informou.";
}

std::string resposta_comando(ComandoUPS comando, bool confirmado)
{
    const bool inversor = comando == ATIVAR_INVERSOR || comando == DESATIVAR_INVERSOR;
    if (!inversor)
        // Only written: the UPS does not answer these.
        return confirmado ? "Comando enviado (o no-break n\xe3o confirma este comando)."
                          : "Comando recusado.";
    const char* estado = comando == ATIVAR_INVERSOR ? "inversor ativado" : "inversor desativado";
    if (confirmado)
        return std::string("Comando executado: o no-break informa ") + estado + ".";
    return std::string("Comando recusado: o no-break n\xe3o informou ") + estado +
           " a tempo; o estado abaixo \xe9 o \xfaltimo que ele informou.";
}

} // namespace UPS
} // namespace QEL
