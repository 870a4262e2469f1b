;;; kfp-mode.el --- Major mode for kfp definition and import files  -*- lexical-binding: t -*-

;; License: MIT

;;; Commentary:

;; Highlights kfp definition files (DEF name AS function ;) and import files
;; (FROM path IMPORT name, ... ;).  They have no extension, so a file is
;; taken for kfp when it is named %IMPORT or when its first word after
;; blanks and (* *) comments is DEF or FROM (through `magic-mode-alist';
;; a file whose name `auto-mode-alist' knows keeps its own mode).
;;
;; Install: put this file on `load-path' and add (require 'kfp-mode) to
;; the init file.

;;; Code:

(defgroup kfp nil
  "Editing kfp definition and import files."
  :group 'languages)

(defface kfp-path-face '((t :inherit font-lock-constant-face))
  "Face for paths such as /sys/reverse and for the module after FROM.")
(defface kfp-selector-face '((t :inherit font-lock-builtin-face))
  "Face for selectors such as 2 and 2r.")
(defface kfp-number-face '((t :inherit font-lock-constant-face))
  "Face for numbers in objects.")
(defface kfp-atom-face '((t :inherit font-lock-constant-face))
  "Face for the other unquoted tokens of objects, t, f and ? among them.")
(defface kfp-mark-face '((t :inherit font-lock-preprocessor-face))
  "Face for # (constant) and ! (literal function).")
(defface kfp-message-face '((t :inherit font-lock-warning-face))
  "Face for @ (message).")
(defface kfp-pattern-face '((t :inherit font-lock-builtin-face))
  "Face for the { := } of pattern definitions.")

(defvar kfp-mode-syntax-table
  (let ((table (make-syntax-table)))
    ;; (* *) comments, nesting.
    (modify-syntax-entry ?\( "()1n" table)
    (modify-syntax-entry ?\) ")(4n" table)
    (modify-syntax-entry ?* ". 23n" table)
    ;; Quotes open strings only where a token begins: see
    ;; `kfp--syntax-propertize'.
    (modify-syntax-entry ?\" "." table)
    (modify-syntax-entry ?' "." table)
    table)
  "Syntax table of `kfp-mode'.")

(defconst kfp--name-re "[^][ \t\n,(){}|;:/]+"
  "A name: a run of characters other than blanks and ,[](){}|;:/.")

(defconst kfp--token-chars "^][ \t\n,<>|(){};:"
  "For `skip-chars-forward': the characters of an object token.")

(defconst kfp--letters (append "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz" nil)
  "The letters, which never end a keyword.")

(defun kfp--token-start-p (pos)
  "True when a name or token may begin at POS."
  (or (= pos (point-min))
      (memq (char-before pos) '(?\s ?\t ?\n ?, ?\[ ?\] ?\( ?\) ?{ ?} ?| ?\; ?:))))

(defun kfp--in-imports-p (pos)
  "True when POS is in the list of names after IMPORT."
  (save-excursion
    (goto-char pos)
    (let (found)
      (while (and (not found) (re-search-backward "IMPORT\\|;" nil t))
        (unless (nth 8 (syntax-ppss))
          (setq found (if (eq (char-after) ?\;) 'end
                        (and (kfp--token-start-p (point))
                             (not (memq (char-after (+ (point) 6)) kfp--letters))
                             'import)))))
      (eq found 'import))))

(defun kfp--search (regexp limit)
  "Find REGEXP before LIMIT where a name may begin, outside comments,
strings and imported names.  A match (its group 1 when there is one)
that ends in a letter must not be followed by one, as keywords."
  (let (found)
    (while (and (not found) (re-search-forward regexp limit t))
      (let ((beg (match-beginning 0))
            (end (or (match-end 1) (match-end 0))))
        (setq found (and (kfp--token-start-p beg)
                         (not (and (memq (char-before end) kfp--letters)
                                   (memq (char-after end) kfp--letters)))
                         (save-match-data
                           (and (not (nth 8 (save-excursion (syntax-ppss beg))))
                                (not (kfp--in-imports-p beg))))))))
    found))

(defun kfp--syntax-propertize (start end)
  "Mark the strings between START and END.
A quote where a token begins opens a string; it ends at the same quote,
or else with the line."
  (goto-char start)
  (while (re-search-forward "[\"']" end t)
    (let ((open (match-beginning 0)))
      (when (and (or (= open (point-min))
                     (memq (char-before open)
                           '(?\s ?\t ?\n ?, ?< ?> ?| ?\[ ?\] ?\( ?\) ?{ ?} ?\; ?: ?# ?! ?@)))
                 (not (nth 8 (save-excursion (syntax-ppss open)))))
        (put-text-property open (1+ open) 'syntax-table (string-to-syntax "|"))
        (if (search-forward (string (char-after open)) (line-end-position) t)
            (put-text-property (1- (point)) (point) 'syntax-table (string-to-syntax "|"))
          (end-of-line)
          (unless (eobp)
            (put-text-property (point) (1+ (point)) 'syntax-table (string-to-syntax "|"))
            (forward-char)))))))

(defun kfp--skip-string ()
  "Move over the string whose quote is at point."
  (let ((quote (char-after)))
    (forward-char)
    (unless (search-forward (string quote) (line-end-position) t)
      (forward-line 1))))

(defun kfp--skip-object ()
  "Move over the blanks, comments and the one object after point."
  (forward-comment (buffer-size))
  (let ((c (char-after)))
    (cond ((null c))
          ((eq c ?<)
           (forward-char)
           (while (progn (forward-comment (buffer-size))
                         (not (or (eobp) (eq (char-after) ?>))))
             (let ((here (point)))
               (unless (eq (char-after) ?,) (kfp--skip-object))
               (when (= here (point)) (forward-char))))
           (unless (eobp) (forward-char)))
          ((eq c ?\()
           (syntax-propertize (point-max))
           (condition-case nil (forward-sexp)
             (scan-error (goto-char (point-max)))))
          ((memq c '(?\" ?')) (kfp--skip-string))
          (t (skip-chars-forward kfp--token-chars)))))

(defun kfp--object-end ()
  "The end of the object after point (a mark just matched)."
  (save-excursion (kfp--skip-object) (point)))

(defconst kfp--numeral-re
  "\\`[+-]?\\(?:[0-9]+\\.?[0-9]*\\|\\.[0-9]+\\)\\(?:[eE][+-]?[0-9]*\\)?\\'")

(defun kfp--match-object-token (limit)
  "Find the next unquoted token of an object before LIMIT.
Group 1 is a number, group 2 any other token.  Strings, comments and
functions in parentheses keep their own highlighting."
  (let (found)
    (while (and (not found)
                (progn (forward-comment (buffer-size)) (< (point) limit)))
      (let ((c (char-after)))
        (cond ((memq c '(?< ?> ?,)) (forward-char))
              ((eq c ?\() (kfp--skip-object))
              ((memq c '(?\" ?')) (kfp--skip-string))
              (t (let ((beg (point)))
                   (skip-chars-forward kfp--token-chars limit)
                   (if (= beg (point))
                       (forward-char)
                     (set-match-data
                      (if (string-match-p kfp--numeral-re (buffer-substring beg (point)))
                          (list beg (point) beg (point))
                        (list beg (point) nil nil beg (point))))
                     (setq found t)))))))
    found))

(defun kfp--pattern-end ()
  "The end of the variables of the pattern definition begun before point."
  (save-excursion
    (if (search-forward ":=" nil t) (match-beginning 0) (line-end-position))))

(defconst kfp-font-lock-keywords
  `((,(lambda (limit)
        (kfp--search (concat "\\(DEF\\)\\(?:[ \t\n]+\\(" kfp--name-re "\\)\\)?") limit))
     (1 'font-lock-keyword-face) (2 'font-lock-function-name-face nil t))
    (,(lambda (limit)
        (kfp--search "\\(FROM\\)\\(?:[ \t\n]+\\([^][ \t\n,(){}|;:]+\\)\\)?" limit))
     (1 'font-lock-keyword-face) (2 'kfp-path-face nil t))
    ;; Paths hold at least one slash: /sys/reverse, ../f, util/h, /.
    (,(lambda (limit)
        (kfp--search (concat "\\(?:" kfp--name-re "\\)?\\(?:/\\(?:" kfp--name-re "\\)?\\)+")
                     limit))
     (0 'kfp-path-face))
    ("IMPORT" (0 (and (kfp--token-start-p (match-beginning 0))
                      (not (memq (char-after (match-end 0)) kfp--letters))
                      'font-lock-keyword-face)))
    (,(lambda (limit)
        (kfp--search (regexp-opt '("AS" "EACH" "FILTER" "INSERT" "IF" "THEN" "ELSIF"
                                   "ELSE" "END" "WHILE" "DO")
                                 t)
                     limit))
     (1 'font-lock-keyword-face))
    ;; 2 selects the second element, 2r the second from the right.
    (,(lambda (limit) (kfp--search "[0-9]+r?" limit))
     (0 'kfp-selector-face))
    ("{" (0 'kfp-pattern-face)
     (,kfp--name-re (kfp--pattern-end) nil (0 'font-lock-variable-name-face)))
    (":=\\|}" (0 'kfp-pattern-face))
    ;; The objects after #, ! and @ have their own syntax; marks inside a
    ;; function in parentheses are found on the way back from the object.
    (,(lambda (limit) (kfp--search "[#!@]" limit))
     (0 (if (eq (char-after (match-beginning 0)) ?@) 'kfp-message-face 'kfp-mark-face))
     (kfp--match-object-token (kfp--object-end) (goto-char (match-end 0))
                              (1 'kfp-number-face t t) (2 'kfp-atom-face t t))))
  "Highlighting of `kfp-mode'.")

(defun kfp--skip-reader-blanks ()
  "Move past blanks and comments as the kfp reader does: comments nest."
  (let ((depth 0) (more t))
    (while (and more (not (eobp)))
      (cond ((looking-at "(\\*") (setq depth (1+ depth)) (forward-char 2))
            ((looking-at "\\*)") (setq depth (1- depth)) (forward-char 2))
            ((or (/= depth 0) (memq (char-after) '(?\s ?\t ?\n ?\r ?\f ?\v))) (forward-char))
            (t (setq more nil))))))

;;;###autoload
(defun kfp-file-p ()
  "True when the buffer holds a kfp definition or import file.
Its first word after blanks and comments is DEF or FROM, and its file
name is not one that `auto-mode-alist' gives a mode to."
  (and (not (and buffer-file-name
                 (assoc-default (file-name-sans-versions buffer-file-name)
                                auto-mode-alist #'string-match)))
       (let ((case-fold-search nil))
         (save-excursion
           (goto-char (point-min))
           (kfp--skip-reader-blanks)
           (looking-at "\\(?:DEF\\|FROM\\)\\(?:[^A-Za-z]\\|\\'\\)")))))

;;;###autoload
(define-derived-mode kfp-mode prog-mode "kfp"
  "Major mode for kfp definition files and %IMPORT files."
  :syntax-table kfp-mode-syntax-table
  (setq-local comment-start "(* ")
  (setq-local comment-end " *)")
  (setq-local comment-start-skip "(\\*+[ \t]*")
  (setq-local parse-sexp-lookup-properties t)
  (setq-local syntax-propertize-function #'kfp--syntax-propertize)
  (setq-local font-lock-multiline t)
  (setq-local font-lock-defaults '(kfp-font-lock-keywords)))

;;;###autoload
(add-to-list 'auto-mode-alist '("/%IMPORT\\'" . kfp-mode))
;;;###autoload
(add-to-list 'magic-mode-alist '(kfp-file-p . kfp-mode))

;; kfp's language server, `kfp --lsp', for eglot: M-x eglot in a kfp
;; buffer starts it, and (add-hook 'kfp-mode-hook #'eglot-ensure) does so
;; for every kfp file. Its root is KFPROOT when set, else the project's.
;;;###autoload
(with-eval-after-load 'eglot
  (add-to-list 'eglot-server-programs '(kfp-mode . ("kfp" "--lsp"))))

(provide 'kfp-mode)

;;; kfp-mode.el ends here
