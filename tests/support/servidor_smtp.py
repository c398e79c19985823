#!/usr/bin/python3
"""A real SMTP server for the notification tests, on Debian's aiosmtpd.

Listens on 127.0.0.1 (plain, TLS from the first byte, or offering STARTTLS),
optionally asks for AUTH LOGIN or CRAM-MD5, and appends one JSON line per
happening to DIR/eventos.jsonl:

  {"evento": "conexao", "sessao": N, "tls": bool}
  {"evento": "auth", "sessao": N, "mecanismo": "LOGIN", "usuario": "..."}
  {"evento": "recusado", "sessao": N, "endereco": "..."}
  {"evento": "mensagem", "sessao": N, "tls": bool, "autenticado": "user" | null,
   "mail_from": "...", "rcpt_tos": [...], "assunto": "<decoded, UTF-8>",
   "de": "...", "para": "...", "content_type": "...", "charset": "...",
   "cte": "...", "corpo_hex": "<body bytes after transfer decoding, CRLF as LF>"}

The raw message as received is kept beside it (DIR/NNNN.eml). Prints "pronto"
on standard output once it accepts connections; stops on SIGTERM.
"""
import argparse
import asyncio
import base64
import email
import email.header
import hmac
import json
import os
import secrets
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Registro:
    def __init__(self, diretorio):
        self.diretorio = diretorio
        self.arquivo = open(os.path.join(diretorio, "eventos.jsonl"), "a", encoding="utf-8")
        self.sessoes = 0
        self.mensagens = 0

    def escrever(self, **dados):
        # One write per line, so a reader never sees half a record it could
        # take for a whole one (it reads only lines ended by a newline).
        self.arquivo.write(json.dumps(dados, ensure_ascii=True) + "\n")
        self.arquivo.flush()

    def guardar_eml(self, conteudo):
        self.mensagens += 1
        caminho = os.path.join(self.diretorio, "%04d.eml" % self.mensagens)
        with open(caminho, "wb") as f:
            f.write(conteudo)


def decodificar(valor):
    if valor is None:
        return None
    partes = email.header.decode_header(valor)
    return str(email.header.make_header(partes))


def com_tls(servidor):
    if servidor.session is not None and servidor.session.ssl is not None:
        return True
    return servidor.transport is not None and servidor.transport.get_extra_info("ssl_object") is not None


class Gravador:
    def __init__(self, registro, usuario, senha, recusar):
        self.registro = registro
        self.usuario = usuario.encode()
        self.senha = senha.encode()
        self.recusar = set(recusar)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.recusar:
            self.registro.escrever(evento="recusado", sessao=session.numero, endereco=address)
            return "550 5.1.1 <%s>: destinatario desconhecido" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        conteudo = envelope.original_content or envelope.content
        self.registro.guardar_eml(conteudo)
        mensagem = email.message_from_bytes(conteudo)
        corpo = mensagem.get_payload(decode=True) or b""
        corpo = corpo.replace(b"\r\n", b"\n")
        dados = getattr(session, "auth_data", None)
        login = getattr(dados, "login", None)
        self.registro.escrever(
            evento="mensagem",
            sessao=session.numero,
            tls=com_tls(server),
            autenticado=login.decode() if isinstance(login, bytes) else login,
            mail_from=envelope.mail_from,
            rcpt_tos=envelope.rcpt_tos,
            assunto=decodificar(mensagem.get("Subject")),
            de=mensagem.get("From"),
            para=decodificar(mensagem.get("To")),
            content_type=mensagem.get_content_type(),
            charset=mensagem.get_content_charset(),
            cte=mensagem.get("Content-Transfer-Encoding"),
            corpo_hex=corpo.hex(),
        )
        return "250 OK mensagem aceita"

    # CRAM-MD5 (RFC 2195), which aiosmtpd leaves to the handler.
    async def auth_CRAM__MD5(self, server, args):
        desafio = ("<%s@localhost>" % secrets.token_hex(8)).encode()
        resposta = await server.challenge_auth(desafio)
        if not isinstance(resposta, bytes) or b" " not in resposta:
            return AuthResult(success=False, handled=False)
        usuario, digest = resposta.rsplit(b" ", 1)
        esperado = hmac.new(self.senha, desafio, "md5").hexdigest().encode()
        ok = usuario == self.usuario and hmac.compare_digest(digest, esperado)
        if ok:
            self.registro.escrever(evento="auth", sessao=server.session.numero, mecanismo="CRAM-MD5",
                                   usuario=usuario.decode())
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(usuario, b""))


class SMTPRegistrado(SMTP):
    registro = None

    def connection_made(self, transport):
        novo = self.transport is None
        super().connection_made(transport)
        if novo:
            self.registro.sessoes += 1
            self.numero = self.registro.sessoes
            self.registro.escrever(evento="conexao", sessao=self.numero,
                                   tls=transport.get_extra_info("ssl_object") is not None)
        # STARTTLS starts a fresh session on the same connection.
        self.session.numero = self.numero


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--porta", type=int, required=True)
    p.add_argument("--dir", required=True)
    p.add_argument("--modo", choices=["plain", "tls", "starttls"], default="plain")
    p.add_argument("--cert")
    p.add_argument("--chave")
    p.add_argument("--auth", default="", help="mecanismos oferecidos, separados por virgula: LOGIN,CRAM-MD5")
    p.add_argument("--usuario", default="")
    p.add_argument("--senha", default="")
    p.add_argument("--exigir-auth", action="store_true")
    p.add_argument("--recusar", action="append", default=[], help="endereco recusado no RCPT")
    a = p.parse_args()

    registro = Registro(a.dir)
    gravador = Gravador(registro, a.usuario, a.senha, a.recusar)
    SMTPRegistrado.registro = registro

    contexto = None
    if a.modo != "plain":
        contexto = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        contexto.load_cert_chain(a.cert, a.chave)

    oferecidos = [m.strip().upper() for m in a.auth.split(",") if m.strip()]
    excluir = [m for m in ("LOGIN", "PLAIN", "CRAM-MD5") if m not in oferecidos]

    def autenticador(server, session, envelope, mecanismo, dados):
        ok = isinstance(dados, LoginPassword) and dados.login == gravador.usuario and dados.password == gravador.senha
        if ok:
            registro.escrever(evento="auth", sessao=session.numero, mecanismo=mecanismo,
                              usuario=dados.login.decode())
        return AuthResult(success=ok, handled=False, auth_data=dados if ok else None)

    def fabrica():
        return SMTPRegistrado(
            gravador,
            hostname="localhost",
            tls_context=contexto if a.modo == "starttls" else None,
            require_starttls=a.modo == "starttls",
            auth_required=a.exigir_auth,
            auth_require_tls=False,
            auth_exclude_mechanism=excluir,
            authenticator=autenticador,
        )

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    servidor = loop.run_until_complete(
        loop.create_server(fabrica, host="127.0.0.1", port=a.porta,
                           ssl=contexto if a.modo == "tls" else None))
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.add_signal_handler(signal.SIGINT, loop.stop)
    print("pronto", flush=True)
    try:
        loop.run_forever()
    finally:
        servidor.close()


if __name__ == "__main__":
    sys.exit(main())
