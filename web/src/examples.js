// The examples menu: ready modules, each with a line to run. A module's
// files are paths below the root; they live in a scratch module.
'use strict';

const EXAMPLES = [
  {
    title: "Backus's programs",
    module: "/examples/backus",
    line: "show <<<1,2>,<3,4>>,<<5,6>,<7,8>>> : mm",
    files: {
      "examples/backus/%IMPORT": "FROM /sys IMPORT id, trans, distl, distr;\nFROM /math/arith IMPORT +, -, *;\nFROM /math/logic IMPORT =;\n",
      "examples/backus/fact": "DEF fact AS IF [id, #0] | = THEN #1 ELSE [id, [id, #1] | - | fact] | * END;\n",
      "examples/backus/ip": "(* inner product: pairs of elements, their products, the sum *)\nDEF ip AS trans | EACH * END | INSERT + END;\n",
      "examples/backus/mm": "(* matrix product: each row with each column of the second matrix *)\nDEF mm AS [1, 2 | trans] | distr | EACH distl END | EACH EACH ip END END;\n",
    },
  },
  {
    title: "Sorting",
    module: "/examples/sort",
    line: "show <3,1,4,1,5,9,2,6> : qsort",
    files: {
      "examples/sort/%IMPORT": "FROM /sys IMPORT id, tl, distr, cat;\nFROM /math/logic IMPORT null, <, >=;\n",
      "examples/sort/qsort": "(* quicksort: the smaller ones sorted, the first, the others sorted *)\nDEF qsort AS IF null THEN id ELSE [[tl, 1] | distr | FILTER < END | EACH 1 END | qsort, [1], [tl, 1] | distr | FILTER >= END | EACH 1 END | qsort] | cat END;\n",
    },
  },
  {
    title: "Strings",
    module: "/examples/strings",
    line: "show \"step on no pets\" : palin",
    files: {
      "examples/strings/%IMPORT": "FROM /sys IMPORT id, reverse, explode, implode;\nFROM /math/logic IMPORT =;\n",
      "examples/strings/mirror": "(* a string backwards: its characters in the other order *)\nDEF mirror AS explode | reverse | implode;\n",
      "examples/strings/palin": "(* a palindrome reads the same backwards *)\nDEF palin AS [id, mirror] | =;\n",
    },
  },
];
