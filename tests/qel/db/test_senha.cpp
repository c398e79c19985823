/*
 * Tests password hashing. gerar_hash produces "pbkdf2-sha256$count$salt$key", with a base64 salt
 * of 16 bytes and a key of 32 bytes. verificar recomputes the key from a password at the stored
 * count and salt and compares it with the stored key. eh_hash accepts only strings of that exact
 * form. The tests check all three against fixed hashes, against OpenSSL's PKCS5_PBKDF2_HMAC, and
 * against a table of malformed strings. The base64 and form helpers take stored strings apart and
 * build them.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "qel/db/senha.hpp"

namespace Senha = QEL::DB::Senha;

namespace {

// Reference values computed with an independent PBKDF2-HMAC-SHA256
// implementation; the first is the RFC 7914 vector cut to 32 bytes.
const std::string rfc_hash = "pbkdf2-sha256$1$c2FsdA==$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw=";
const std::string latin1_hash =
    "pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw==$RcE4EthM3VZwd5CHV5uKc2k5o1EjLWdRumncKlusqEA=";
// The escaped bytes lie outside ASCII, so the password must be hashed as raw bytes, with no text
// conversion.
const std::string latin1_password = "senha \xe7\xf5";

TEST(Senha, VerifiesReferenceHashes)
{
    EXPECT_TRUE(Senha::eh_hash(rfc_hash));
    EXPECT_TRUE(Senha::verificar(rfc_hash, "passwd"));
    EXPECT_FALSE(Senha::verificar(rfc_hash, "passwe"));
    EXPECT_TRUE(Senha::verificar(latin1_hash, latin1_password));
    // Has the same byte length as the real password but different bytes, so a length match alone
    // cannot pass.
    EXPECT_FALSE(Senha::verificar(latin1_hash, "senha co"));
}

TEST(Senha, RoundTripAndWrongPassword)
{
    const std::string hash = Senha::gerar_hash("tulpo");
    EXPECT_TRUE(Senha::eh_hash(hash));
    EXPECT_TRUE(Senha::verificar(hash, "tulpo"));
    // Empty, case-changed, padded, truncated, extended and unrelated passwords must all fail.
    for (const char* wrong : {"", "Tulpo", "tulpo ", "tulp", "tulpoo", "admin"})
        EXPECT_FALSE(Senha::verificar(hash, wrong)) << wrong;
}

TEST(Senha, StoredFormCarriesTheDefaultParameters)
{
    const std::string hash = Senha::gerar_hash("tulpo");
    const std::string head = "pbkdf2-sha256$100000$";
    ASSERT_EQ(head, hash.substr(0, head.size()));
    const std::string rest = hash.substr(head.size());
    const auto dollar = rest.find('$');
    ASSERT_NE(std::string::npos, dollar);
    // 16 bytes take 6 base64 groups of 4 characters (24), and 32 bytes take 11 (44), padding
    // included.
    EXPECT_EQ(24u, dollar) << "16-byte salt in base64";
    EXPECT_EQ(44u, rest.size() - dollar - 1) << "32-byte key in base64";
    EXPECT_EQ(std::string::npos, hash.find("tulpo"));
}

TEST(Senha, AnotherIterationCountIsStoredAndVerifiedAtThatCount)
{
    struct Caso {
        int iteracoes;
        const char* cabeca;
    };
    for (const Caso c : {Caso{1, "pbkdf2-sha256$1$"}, Caso{1000, "pbkdf2-sha256$1000$"}}) {
        // The count given is written into the header, and verificar must use that stored count
        // rather than the default.
        const std::string hash = Senha::gerar_hash("tulpo", c.iteracoes);
        EXPECT_EQ(c.cabeca, hash.substr(0, std::string(c.cabeca).size()));
        EXPECT_TRUE(Senha::verificar(hash, "tulpo")) << hash;
        EXPECT_FALSE(Senha::verificar(hash, "tulpa")) << hash;
    }
    // Outside the counts a stored hash may carry, nothing is made.
    for (int fora : {0, -1, 10000001})
        EXPECT_THROW(Senha::gerar_hash("tulpo", fora), std::invalid_argument) << fora;
}

// The stored key is OpenSSL's PBKDF2-HMAC-SHA256 of the password and the
// stored salt: passwords shorter than, as long as and longer than HMAC's
// 64-byte block (a longer one is hashed first), and counts of one, two and
// more iterations.
std::vector<unsigned char> base64(const std::string& texto)
{
    // Decoded data is never longer than its base64 text, so a buffer of the text's size suffices;
    // a negative result (an error) leaves it empty.
    std::vector<unsigned char> dados(texto.size());
    const int n = EVP_DecodeBlock(dados.data(), reinterpret_cast<const unsigned char*>(texto.data()),
                                  static_cast<int>(texto.size()));
    dados.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    // EVP_DecodeBlock keeps the padding's zero bytes.
    for (std::size_t i = texto.size(); i > 0 && texto[i - 1] == '='; --i)
        dados.pop_back();
    return dados;
}

TEST(Senha, KeysAreThoseOfOpenSslsPbkdf2)
{
    // Covers an empty password, a NUL byte inside, lengths around the 64-byte block, and 200 bytes
    // of 0xff, each at several counts.
    const std::string with_nul("a\0b", 3);
    for (const std::string& password :
         {std::string(), std::string("p"), std::string("tulpo"), latin1_password, with_nul, std::string(63, 'k'),
          std::string(64, 'k'), std::string(65, 'k'), std::string(200, '\xff')})
        for (int iteracoes : {1, 2, 3, 1000}) {
            SCOPED_TRACE("password of " + std::to_string(password.size()) + " bytes, " + std::to_string(iteracoes)
                         + " iterations");
            const std::string hash = Senha::gerar_hash(password, iteracoes);
            // "pbkdf2-sha256$" is 14 characters, so searching from 14 finds the '$' after the
            // count; for "pbkdf2-sha256$1$..." it is at 15, so sal is 16.
            const std::size_t sal = hash.find('$', 14) + 1;
            const std::size_t chave = hash.find('$', sal) + 1;
            const auto salt_bytes = base64(hash.substr(sal, chave - sal - 1));
            const auto key_bytes = base64(hash.substr(chave));
            ASSERT_EQ(16u, salt_bytes.size());
            ASSERT_EQ(32u, key_bytes.size());
            std::vector<unsigned char> esperada(32);
            // OpenSSL returns 1 on success; the expected key uses the salt decoded from the hash,
            // so only the key computation is compared.
            ASSERT_EQ(1, PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt_bytes.data(),
                                           static_cast<int>(salt_bytes.size()), iteracoes, EVP_sha256(),
                                           static_cast<int>(esperada.size()), esperada.data()));
            EXPECT_EQ(esperada, key_bytes);
            EXPECT_TRUE(Senha::verificar(hash, password));
        }
}

TEST(Senha, SaltDiffersBetweenHashesOfTheSamePassword)
{
    const std::string first = Senha::gerar_hash("tulpo");
    const std::string second = Senha::gerar_hash("tulpo");
    EXPECT_NE(first, second);
    // 45 characters are the 21-character header for the default count plus the 24-character salt,
    // so this compares the salts alone.
    EXPECT_NE(first.substr(0, 45), second.substr(0, 45)) << "salts are equal";
    EXPECT_TRUE(Senha::verificar(first, "tulpo"));
    EXPECT_TRUE(Senha::verificar(second, "tulpo"));
}

TEST(Senha, UnusualPasswordsRoundTrip)
{
    const std::string with_nul("a\0b", 3);
    for (const std::string& password :
         {std::string(), latin1_password, with_nul, std::string(1000, 'x'), std::string("$$$")}) {
        const std::string hash = Senha::gerar_hash(password);
        EXPECT_TRUE(Senha::verificar(hash, password)) << password.size();
    }
    // A NUL byte does not end the password, so the bytes after it change the key.
    EXPECT_FALSE(Senha::verificar(Senha::gerar_hash(with_nul), "a")) << "text after a NUL byte counts";
}

TEST(Senha, PlainTextNeverMatches)
{
    for (const char* plain : {"tulpo", "", "pbkdf2-sha256", "pbkdf2-sha256$"}) {
        EXPECT_FALSE(Senha::eh_hash(plain)) << plain;
        EXPECT_FALSE(Senha::verificar(plain, plain)) << plain;
    }
}

// why describes the case and becomes its test name; stored is the candidate hash string.
struct Malformed {
    const char* why;
    std::string stored;
};

class SenhaMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(SenhaMalformed, IsNotAHashAndNeverMatches)
{
    EXPECT_FALSE(Senha::eh_hash(GetParam().stored));
    EXPECT_FALSE(Senha::verificar(GetParam().stored, "passwd"));
    EXPECT_FALSE(Senha::verificar(GetParam().stored, ""));
}

const std::string salt = "c2FsdA==";
const std::string key = "VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw=";

// Builds a stored string from the reference salt and key, replacing just the fields a case
// changes.
std::string form(const std::string& iterations, const std::string& s = salt, const std::string& k = key)
{
    return "pbkdf2-sha256$" + iterations + "$" + s + "$" + k;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SenhaMalformed,
    ::testing::Values(
        Malformed{"other algorithm", "pbkdf2-sha1$1$" + salt + "$" + key},
        Malformed{"prefix in upper case", "PBKDF2-SHA256$1$" + salt + "$" + key},
        Malformed{"leading space", " " + form("1")},
        Malformed{"trailing newline", form("1") + "\n"},
        Malformed{"no key field", "pbkdf2-sha256$1$" + salt},
        Malformed{"extra field", form("1") + "$" + key},
        Malformed{"empty iterations", form("")},
        Malformed{"zero iterations", form("0")},
        Malformed{"negative iterations", form("-1")},
        Malformed{"plus sign", form("+1")},
        Malformed{"leading zero", form("01")},
        Malformed{"exponent", form("1e5")},
        Malformed{"hexadecimal", form("0x10")},
        Malformed{"too many iterations", form("10000001")},
        Malformed{"overflowing iterations", form("99999999999999999999")},
        Malformed{"empty salt", form("1", "")},
        Malformed{"salt not in base64", form("1", "c2Fs!A==")},
        Malformed{"salt length not a multiple of four", form("1", "c2FsdA=")},
        Malformed{"padding in the middle", form("1", "c2==dA==")},
        Malformed{"three padding characters", form("1", "c2Fsd===")},
        Malformed{"empty key", form("1", salt, "")},
        Malformed{"short key", form("1", salt, key.substr(0, 42) + "==")},
        Malformed{"long key", form("1", salt, key.substr(0, 43) + "A")},
        Malformed{"key in url-safe alphabet", form("1", salt, "VawEblbjCJ_sFpHCJUS2BflBhSFt3gRl5oudV8INrLw=")},
        Malformed{"NUL inside", std::string("pbkdf2-sha256$1\0$", 17) + salt + "$" + key}),
    [](const ::testing::TestParamInfo<Malformed>& info) {
        // Test names may hold only letters, digits and underscores, so "too many iterations"
        // becomes "too_many_iterations".
        std::string name = info.param.why;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(Senha, IterationCountAtTheLimitIsAccepted)
{
    EXPECT_TRUE(Senha::eh_hash(form("10000000")));
    // form("1") equals rfc_hash, so changing only the count to 2 must change the key and fail.
    EXPECT_FALSE(Senha::verificar(form("2"), "passwd")) << "the count takes part in the key";
}

TEST(Senha, ChangedKeyOrSaltDoesNotMatch)
{
    std::string flipped_key = key;
    // Swaps one base64 character for another valid one, so the string stays well-formed while the
    // key no longer matches.
    flipped_key[5] = flipped_key[5] == 'A' ? 'B' : 'A';
    EXPECT_TRUE(Senha::eh_hash(form("1", salt, flipped_key)));
    EXPECT_FALSE(Senha::verificar(form("1", salt, flipped_key), "passwd"));
    // The salt differs in one character while the key stays, so the recomputed key differs.
    EXPECT_FALSE(Senha::verificar(form("1", "c2FsdQ==", key), "passwd"));
}

} // namespace
