// Paths, URLs, data source names and command lines as traced calls record
// them: shortened, query strings cut, credentials masked.
#include <gtest/gtest.h>

#include <string>

#include "structs/trace_text.h"
#include "util/utf8.h"

using namespace zv;
using namespace zv::trace_callbacks;

namespace {

struct Case {
  std::string in, out;
};

std::string path(const std::string& s) { return std::string(sanitize_path(String(s))); }

}  // namespace

TEST(SanitizePath, QueryStringAndLength) {
  const std::string long300(300, 'p');
  const std::string long201(201, 'q');
  const std::string long200(200, 'r');
  const Case cases[] = {
      {"/a/b?x=1", "/a/b"},
      {"/a/b#frag?x", "/a/b#frag"},
      {"/a/b#frag", "/a/b#frag"},
      {"?", ""},
      {long300, "..." + long300.substr(103)},
      {long201, "..." + long201.substr(4)},
      {long200, long200},
      {long300 + "?q=" + long300, "..." + long300.substr(103)},
  };
  for (const auto& c : cases) EXPECT_EQ(path(c.in), c.out) << c.in;
  EXPECT_EQ(path(long300).size(), 200u);
  EXPECT_EQ(path(long201).size(), 200u);
}

TEST(SanitizePath, KeptEndStartsAtACharacter) {
  // 197 bytes before the end falls on the second byte of a "é".
  const std::string tail = "\u00e9" + std::string(196, 'x');  // 198 bytes
  const std::string p = std::string(50, 'a') + tail;
  const std::string got = path(p);
  EXPECT_EQ(got, "..." + std::string(196, 'x'));
  EXPECT_LT(got.size(), 200u);
  EXPECT_TRUE(valid_utf8(got));
}

TEST(SanitizePath, UserInformationPasswordMasked) {
  const Case cases[] = {
      {"ftp://user:pw@host/dir/file", "ftp://user:***@host/dir/file"},
      {"ftp://user@host/file", "ftp://user@host/file"},
      {"ftp://user:@host/file", "ftp://user:@host/file"},
      {"https://u:p%40ss@example.org/x?token=abc", "https://u:***@example.org/x"},
      {"https://u:p@ss@example.org/x", "https://u:***@example.org/x"},
      {"compress.zlib://ftp://u:secret@h/f.gz", "compress.zlib://ftp://u:***@h/f.gz"},
      {"https://example.org/a@b:c", "https://example.org/a@b:c"},
      {"/var/www/a:b@c", "/var/www/a:b@c"},
      {"http://host:8080/x", "http://host:8080/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(path(c.in), c.out) << c.in;
  // The mask comes before the cut: a long URL never shows its password.
  const std::string long_url = "ftp://u:" + std::string(100, 's') + "@h/" + std::string(300, 'd');
  EXPECT_EQ(path(long_url).find('s'), std::string::npos);
}

TEST(MaskDsn, PasswordComponentsInEveryForm) {
  const Case cases[] = {
      {"mysql:host=h;dbname=d;password=pw", "mysql:host=h;dbname=d;password=***"},
      {"mysql:host=h;Password=pw;port=3306", "mysql:host=h;Password=***;port=3306"},
      {"mysql:host=h;password=a b;port=1", "mysql:host=h;password=***;port=1"},
      {"pgsql:host=h password=pw dbname=d", "pgsql:host=h password=*** dbname=d"},
      {"pgsql:host=h password = pw dbname=d", "pgsql:host=h password = *** dbname=d"},
      {"pgsql:host=h password='a b\\' c' dbname=d", "pgsql:host=h password=*** dbname=d"},
      {"pgsql:postgresql://user:pw@host/db", "pgsql:postgresql://user:***@host/db"},
      {"pgsql:postgresql://user@host/db?sslmode=require&password=pw&x=1",
       "pgsql:postgresql://user@host/db?sslmode=require&password=***&x=1"},
      {"odbc:DSN=x;UID=u;PWD={a;b}", "odbc:DSN=x;UID=u;PWD=***"},
      {"odbc:DSN=x;PWD={a}}b;c};UID=u", "odbc:DSN=x;PWD=***;UID=u"},
      {"odbc:Driver={SQL Server};Server=h;Uid=u;Pwd=p;", "odbc:Driver={SQL Server};Server=h;Uid=u;Pwd=***;"},
      {"sqlsrv:Server=h;Database=d", "sqlsrv:Server=h;Database=d"},
      {"mysql:host=h;passwd=x", "mysql:host=h;passwd=***"},
      {"oci:dbname=//h:1521/db;sslkey=k", "oci:dbname=//h:1521/db;sslkey=***"},
      {"mysql:host=h;password=", "mysql:host=h;password="},
      {"sqlite::memory:", "sqlite::memory:"},
      {"sqlite:/tmp/x.db", "sqlite:/tmp/x.db"},
      {"dblib:host=h;dbname=db;user_password=z", "dblib:host=h;dbname=db;user_password=***"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(mask_dsn_credentials(String(c.in))), c.out) << c.in;
}

TEST(MaskCommand, PasswordWordsAndUrls) {
  const Case cases[] = {
      {"ls -la /tmp", "ls -la /tmp"},
      {"mysql -uroot -psecret db", "mysql -uroot -p*** db"},
      {"mysqldump -p'a b' db | gzip", "mysqldump -p*** db | gzip"},
      {"ls -pla", "ls -pla"},  // no MySQL client: -p is an ordinary option
      {"mysql -p db", "mysql -p db"},
      {"sshpass -pXYZ ssh h", "sshpass -p*** ssh h"},
      {"PGPASSWORD=pw psql -h h", "PGPASSWORD=*** psql -h h"},
      {"MYSQL_PWD=\"a b\" mysql", "MYSQL_PWD=*** mysql"},
      {"tool --api-key=abc --name=x", "tool --api-key=*** --name=x"},
      {"tool --Secret='x y' --token=t;echo", "tool --Secret=*** --token=***;echo"},
      {"curl https://u:p@h/x?token=abc&a=1", "curl https://u:***@h/x?token=***&a=1"},
      {"curl 'https://h/x?a=1&access_token=zz'", "curl 'https://h/x?a=1&access_token=***'"},
      {"sh -c 'DB_PASSWORD=x ./run'", "sh -c 'DB_PASSWORD=*** ./run'"},
      {"echo a=b=c", "echo a=b=c"},
      {"echo key=", "echo key="},
      {"git clone https://user:tok@github.com/x.git dir", "git clone https://user:***@github.com/x.git dir"},
      {"curl -u admin:s3cret https://h/", "curl -u admin:*** https://h/"},
      {"curl -uadmin:s3cret https://h/", "curl -uadmin:*** https://h/"},
      {"curl --user 'admin:s e' https://h/", "curl --user 'admin:***' https://h/"},
      {"wget --user=admin:pw --user-agent=a:b x", "wget --user=admin:*** --user-agent=a:b x"},
      {"sort -u file:x", "sort -u file:***"},  // over-masks rather than leaks
      {"sort -u names.txt", "sort -u names.txt"},
      {"curl -H 'Authorization: Bearer abc.def' h", "curl -H 'Authorization: Bearer ***' h"},
      {"curl -H \"authorization: Basic dXNlcjpwdw==\" h", "curl -H \"authorization: Basic ***\" h"},
      {"curl -H 'Authorization: abc123' h", "curl -H 'Authorization: ***' h"},
      {"echo basic usage", "echo basic usage"},
      {"sshpass -p secret ssh h", "sshpass -p *** ssh h"},
      {"/usr/bin/sshpass -v -p 'a b' ssh h", "/usr/bin/sshpass -v -p *** ssh h"},
      {"mysql -p -h db shop", "mysql -p -h db shop"},  // -p alone asks for the password
      {"ssh -p 2222 h", "ssh -p 2222 h"},
      {"curl -H \"X-Api-Key: abc\" https://h", "curl -H \"X-Api-Key: ***\" https://h"},
      {"curl -H 'X-Auth-Token: a b' -H 'Accept: text/html' h", "curl -H 'X-Auth-Token: ***' -H 'Accept: text/html' h"},
      {"curl -H Private-Token: tok h", "curl -H Private-Token: *** h"},
      {"redis-cli GET key:123", "redis-cli GET key:123"},
      {"echo 'Host: example.org'", "echo 'Host: example.org'"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(mask_command_credentials(String(c.in))), c.out) << c.in;
}

TEST(MaskCommand, CappedLikeOtherLongTexts) {
  const std::string cmd = "echo " + std::string(20000, 'x');
  const std::string got(mask_command_credentials(String(cmd)));
  EXPECT_EQ(got.substr(0, 16320), cmd.substr(0, 16320));
  EXPECT_EQ(got.substr(16320), "\u2026[truncated, " + std::to_string(cmd.size() - 16320) + " more bytes]");
}

TEST(NamesSecret, Words) {
  for (const char* yes : {"password", "PASSWD", "db_pwd", "Secret", "x-token", "api_key", "KEY"})
    EXPECT_TRUE(names_secret(yes)) << yes;
  for (const char* no : {"user", "host", "dbname", "pass", "auth", "port"}) EXPECT_FALSE(names_secret(no)) << no;
}

TEST(ValueText, EveryKind) {
  EXPECT_EQ(value_text(ZvalValue::integer(-5)), "-5");
  EXPECT_EQ(value_text(ZvalValue::null()), "null");
  EXPECT_EQ(value_text(ZvalValue::undef()), "undefined");
  EXPECT_EQ(value_text(ZvalValue::real(1.5)), "1.5");
  EXPECT_EQ(value_text(ZvalValue::real(1e21)), "1000000000000000000000");
  EXPECT_EQ(value_text(ZvalValue::boolean(true)), "true");
  EXPECT_EQ(value_text(ZvalValue::boolean(false)), "false");
  EXPECT_EQ(value_text(ZvalValue::string("abc")), "abc");
  EXPECT_EQ(value_text(ZvalValue::array({})), "Array");
  EXPECT_EQ(value_text(ZvalValue::object()), "Object");
  EXPECT_EQ(value_text(ZvalValue::resource()), "Resource");
  EXPECT_EQ(value_text(ZvalValue::reference({})), "Reference");
}
