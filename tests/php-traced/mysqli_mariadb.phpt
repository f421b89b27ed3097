--TEST--
mysqli against a throw-away MariaDB server and against a refused port
--EXTENSIONS--
mysqlnd
mysqli
--SKIPIF--
<?php
// The valgrind run follows child processes: servers under it would take
// minutes to start. Listed in expected-skips-valgrind.txt.
if (getenv('ZEND_DONT_UNLOAD_MODULES')) die('skip no servers under valgrind');
?>
--FILE--
<?php
require __DIR__ . '/include/services.inc';
$port = zv_start_mariadb();
$refused = zv_free_port();
mysqli_report(MYSQLI_REPORT_OFF);

function connect(int $port) {
    $a = mysqli_connect('127.0.0.1', 'root', 'secret-password', 'mysql', $port);
    $b = new mysqli('127.0.0.1', 'root', '', '', $port);
    return [$a, $b];
}
function queries(mysqli $a, mysqli $b) {
    mysqli_query($a, "SELECT user FROM user WHERE host = 'localhost'");
    $b->query("SELECT 1 + 1");
    $b->query("CREATE DATABASE zv");
    try { mysqli_query($a); } catch (ArgumentCountError $e) { echo "ArgumentCountError\n"; }
}
function refused(int $port) {
    $c = @mysqli_connect('127.0.0.1', 'app', 'pw', 'shop', $port);
    var_dump($c);
}

zorvanta_enable('s', 2 | 2048);
[$a, $b] = connect($port);
queries($a, $b);
refused($refused);
zorvanta_disable('s');
foreach (zv_traced('s') as $line) echo str_replace([(string)$port, (string)$refused], ['PORT', 'REFUSED'], $line), "\n";
?>
--EXPECT--
ArgumentCountError
bool(false)
connect>mysqli::__construct 1 database= hostname=127.0.0.1 port=PORT source=mysqli username=root
connect>mysqli_connect 1 database=mysql hostname=127.0.0.1 port=PORT source=mysqli username=root
queries>mysqli::query 1 query=CREATE DATABASE zv query_type=CREATE source=mysqli
queries>mysqli::query 1 query=SELECT ? + ? query_type=SELECT source=mysqli
queries>mysqli_query 1 query=SELECT user FROM user WHERE host = ? query_type=SELECT source=mysqli
queries>mysqli_query 1 source=mysqli
refused>mysqli_connect 1 database=shop hostname=127.0.0.1 port=REFUSED source=mysqli username=app
