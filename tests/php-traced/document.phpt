--TEST--
Traced calls' metadata in the profile document: the record of each call path carries its keys and values, masks included; two statements on one path fold into one node
--EXTENSIONS--
pdo
pdo_sqlite
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
--FILE--
<?php
require __DIR__ . '/include/services.inc';
require __DIR__ . '/../php/include/doc.inc';

function one_query(PDO $db) { $db->query("SELECT a FROM t WHERE b = 'secret value'"); }
function two_queries(PDO $db) {
    $db->query("SELECT a FROM t");
    $db->query("SELECT b FROM t");
    $db->query("SELECT b FROM t");
}
function files() {
    @file_exists('ftp://deploy:hunter2@127.0.0.1:1/releases?sig=abc');
    usleep(1);
}

$db = new PDO('sqlite::memory:');
$db->exec("CREATE TABLE t (a INTEGER, b TEXT)");
zorvanta_enable('s', 2 | 2048 | 131072);
one_query($db);
two_queries($db);
files();
zorvanta_disable('s');
$doc = zv_doc();
foreach (['one_query>PDO::query', 'files>file_exists', 'files>usleep'] as $path) {
    $node = zv_node($doc, 's', $path);
    echo "$path ", $node['count'], ' ', json_encode($node['meta'], JSON_UNESCAPED_SLASHES), "\n";
}
// Both statements' aggregates end on the same node of the tree: it counts
// every call and carries the metadata of one of them.
$node = zv_node($doc, 's', 'two_queries>PDO::query');
echo "two_queries>PDO::query ", $node['count'], "\n";
var_dump(in_array($node['meta']['query'], ['SELECT a FROM t', 'SELECT b FROM t'], true));
echo str_contains(json_encode($doc), 'hunter2') || str_contains(json_encode($doc), 'secret value') ? "a secret reached the document\n" : "no secret in the document\n";
?>
--EXPECT--
one_query>PDO::query 1 {"query":"SELECT a FROM t WHERE b = ?","query_phase":"execute","query_type":"SELECT","source":"pdo"}
files>file_exists 1 {"path":"ftp://deploy:***@127.0.0.1:1/releases"}
files>usleep 1 {"microseconds":"1"}
two_queries>PDO::query 3
bool(true)
no secret in the document
