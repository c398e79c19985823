// The recipient form of /cadastro_email: the two images beside its submit
// button tick or clear every event-type box (evento_1 ... evento_13).
function marcarEventos(marcado) {
  $("input[type='checkbox'][name^='evento_']").prop("checked", marcado);
}

function selectAll() { marcarEventos(true); }

function clearAll() { marcarEventos(false); }
