/* Status page: reloads the three blocks from /status at the interval chosen
 * in the select, without reloading the page. If the UPS disconnects, the
 * server's message is shown in their place until it comes back; if the
 * server does not answer, a notice says so and the next turn tries again.
 * Needs jquery and jquery.timers.
 */
jQuery(function ($) {
  "use strict";

  var LABEL = "status";
  var pedido = null;

  function segundos() {
    var n = parseInt($("#intervalo").val(), 10);
    return n > 0 ? n : 10;
  }

  function aviso(texto, normal) {
    $("#status_aviso").text(texto).toggleClass("ok", !!normal);
  }

  function hora() {
    var d = new Date();
    function dois(n) { return (n < 10 ? "0" : "") + n; }
    return dois(d.getHours()) + ":" + dois(d.getMinutes()) + ":" + dois(d.getSeconds());
  }

  function atualizar() {
    if (pedido) return; // the previous answer is still on its way
    var s = segundos();
    pedido = $.ajax({
      url: "/status",
      data: { intervalo: s },
      dataType: "html",
      cache: false,
      timeout: Math.max(s * 1000, 5000),
      // The pages are ISO-8859-1 and the server names no charset.
      mimeType: "text/html; charset=ISO-8859-1"
    }).done(function (html) {
      var resposta = $("<div>").append($.parseHTML(html));
      var faixa = resposta.find("#faixa_estado");
      if (faixa.length) $("#faixa_estado").replaceWith(faixa);
      var blocos = resposta.find("#blocos_status");
      if (blocos.length) {
        $("#blocos_status").replaceWith(blocos);
        aviso("Atualizado \u00e0s " + hora(), true);
        return;
      }
      // A message page (no UPS connected): its text where the blocks were.
      var mensagem = resposta.find("#conteudo > div").first().text();
      if (!mensagem) {
        window.location.reload();
        return;
      }
      var bloco = $("<div>").addClass("mensagem").text($.trim(mensagem));
      var diagnostico = resposta.find("#diagnostico_porta");
      if (diagnostico.length) bloco.append(diagnostico);
      $("#blocos_status").empty().append(bloco);
      aviso("Atualizado \u00e0s " + hora(), true);
    }).fail(function () {
      aviso("Sem resposta do servidor (" + hora() + "); nova tentativa em " + s + " s.");
    }).always(function () {
      pedido = null;
    });
  }

  function iniciar() {
    $(document).stopTime(LABEL).everyTime(segundos() * 1000, LABEL, atualizar);
  }

  $("#intervalo").on("change", function () {
    iniciar();
    atualizar();
    // A reload of the page keeps the interval chosen.
    if (window.history && window.history.replaceState) {
      window.history.replaceState(null, "", "/status?intervalo=" + segundos());
    }
  });
  iniciar();
});
