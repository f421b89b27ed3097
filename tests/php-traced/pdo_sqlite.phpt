--TEST--
PDO with SQLite: statements, the prepared-statement registry from prepare/query to execute and fetch, reset
--EXTENSIONS--
pdo
pdo_sqlite
--FILE--
<?php
require __DIR__ . '/include/services.inc';
const PDO_SPAN = 2 | 2048;

function setup(PDO $db) {
    $db->exec("CREATE TABLE t (a INTEGER, b TEXT)");
    $db->exec("INSERT INTO t VALUES (1, 'x'), (2, 'y')");
}
function two_queries(PDO $db) {
    // One call path, two statements: two aggregates.
    $db->query("SELECT a FROM t");
    $db->query("SELECT b FROM t");
}
function prepared(PDO $db) {
    $st = $db->prepare("SELECT a FROM t WHERE a > ?");
    $st->execute([0]);
    $st->fetch(); $st->fetch(); $st->fetch();   // the third returns false
    $st->fetch();                               // inactive: nothing
}
function queried(PDO $db) {
    $st = $db->query("SELECT b FROM t");
    $st->fetchAll();
    $st->fetchAll();                            // inactive after the first
    $c = $db->query("SELECT COUNT(*) FROM t");
    $c->fetchColumn();
    $o = $db->query("SELECT a FROM t");
    $o->fetchObject();
}
function failing(PDO $db) {
    $db->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_SILENT);
    $st = $db->prepare("SELECT a FROM t WHERE a = ?");
    var_dump(@$st->execute([1, 2]));            // false: the statement is inactive
    $st->fetch();                               // nothing
    $db->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
}
function not_a_string(PDO $db) {
    try { $db->prepare([]); } catch (TypeError $e) { echo "TypeError\n"; }
}

$db = new PDO('sqlite::memory:');
$db->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
zorvanta_enable('db', PDO_SPAN);
setup($db);
two_queries($db);
prepared($db);
queried($db);
failing($db);
not_a_string($db);
zorvanta_disable('db');
zv_print(zv_traced('db'));

echo "-- the PDO flag missing while the statement is executed\n";
zorvanta_reset();
zorvanta_enable('db', 2 | 131072);
$st = $db->prepare("SELECT a FROM t");
$st->execute();
zorvanta_disable('db');
zorvanta_enable('db2', PDO_SPAN);
function later(PDOStatement $st) { $st->fetch(); }
later($st);
zorvanta_disable('db2');
zv_print(zv_traced('db2'));

echo "-- reset forgets the statements\n";
zorvanta_enable('db3', PDO_SPAN);
$st = $db->prepare("SELECT b FROM t");
zorvanta_disable('db3');
zorvanta_reset();
var_dump(zorvanta_test_trace_tables()['statements'], zorvanta_test_trace_tables()['relevance']);
zorvanta_enable('db4', PDO_SPAN);
function after_reset(PDOStatement $st) { $st->execute(); $st->fetch(); }
after_reset($st);
zorvanta_disable('db4');
zv_print(zv_traced('db4'));

echo "-- a statement at the address of a registered one does not inherit its query\n";
zorvanta_reset();
zorvanta_enable('db5', PDO_SPAN);
$old = $db->prepare("SELECT a FROM t WHERE a = 1");
$old_id = spl_object_id($old);
zorvanta_disable('db5');
unset($old);
zorvanta_enable('plain', 2);                    // no capture: the new statement is not registered
$new = $db->prepare("SELECT b FROM t");
zorvanta_disable('plain');
var_dump(spl_object_id($new) === $old_id);
zorvanta_enable('db6', PDO_SPAN);
function reused(PDOStatement $st) { $st->execute(); $st->fetch(); }
reused($new);
zorvanta_disable('db6');
zv_print(zv_traced('db6'));
?>
--EXPECT--
bool(false)
TypeError
failing>PDO::prepare 1 query=SELECT a FROM t WHERE a = ? query_phase=prepare query_type=SELECT source=pdo
failing>PDOStatement::execute 1 prepared=true query=SELECT a FROM t WHERE a = ? query_phase=execute query_type=SELECT source=pdo
not_a_string>PDO::prepare 1 query_phase=prepare source=pdo
prepared>PDO::prepare 1 query=SELECT a FROM t WHERE a > ? query_phase=prepare query_type=SELECT source=pdo
prepared>PDOStatement::execute 1 prepared=true query=SELECT a FROM t WHERE a > ? query_phase=execute query_type=SELECT source=pdo
prepared>PDOStatement::fetch 3 prepared=true query=SELECT a FROM t WHERE a > ? query_phase=fetch query_type=SELECT source=pdo
queried>PDO::query 1 query=SELECT COUNT(*) FROM t query_phase=execute query_type=SELECT source=pdo
queried>PDO::query 1 query=SELECT a FROM t query_phase=execute query_type=SELECT source=pdo
queried>PDO::query 1 query=SELECT b FROM t query_phase=execute query_type=SELECT source=pdo
queried>PDOStatement::fetchAll 1 prepared=true query=SELECT b FROM t query_phase=fetch query_type=SELECT source=pdo
queried>PDOStatement::fetchColumn 1 prepared=true query=SELECT COUNT(*) FROM t query_phase=fetch query_type=SELECT source=pdo
queried>PDOStatement::fetchObject 1 prepared=true query=SELECT a FROM t query_phase=fetch query_type=SELECT source=pdo
setup>PDO::exec 1 query=CREATE TABLE t (a INTEGER, b TEXT) query_phase=execute query_type=CREATE source=pdo
setup>PDO::exec 1 query=INSERT INTO t VALUES (?, ?), (?, ?) query_phase=execute query_type=INSERT source=pdo
two_queries>PDO::query 1 query=SELECT a FROM t query_phase=execute query_type=SELECT source=pdo
two_queries>PDO::query 1 query=SELECT b FROM t query_phase=execute query_type=SELECT source=pdo
-- the PDO flag missing while the statement is executed
-- reset forgets the statements
int(0)
int(0)
-- a statement at the address of a registered one does not inherit its query
bool(true)
