;;; emacs_check.el --- run by editors.py in emacs --batch with kfp-mode.el
;;; and eglot: opens the files that the environment names, uses the client
;;; as a user would, and writes what it saw to $KFP_TEST_OUT as JSON.

(require 'json)
(load-file (getenv "KFP_TEST_MODE"))
;; Without eglot (Emacs 29 has it, Debian's elpa-eglot before) the test is
;; skipped.
(unless (require 'eglot nil t)
  (kill-emacs 77))

(defvar kfp-test-seen nil)
(defvar kfp-test-root (file-name-as-directory (getenv "KFPROOT")))

(defun kfp-test-see (key value)
  (push (cons key value) kfp-test-seen))

(defun kfp-test-run ()
  ;; The name tree is the project, and the server is the one under test.
  (add-hook 'project-find-functions (lambda (_dir) (cons 'transient kfp-test-root)))
  (setcdr (assoc 'kfp-mode eglot-server-programs) (list (getenv "KFP_TEST_KFP") "--lsp"))
  (find-file (getenv "KFP_TEST_BAD"))
  (kfp-test-see 'filetype (if (eq major-mode 'kfp-mode) "kfp" (symbol-name major-mode)))
  (apply #'eglot (eglot--guess-contact))
  (let ((deadline (+ (float-time) 20)))
    (while (and (< (float-time) deadline) (null (flymake-diagnostics)))
      (accept-process-output nil 0.02)))
  (let ((d (car (flymake-diagnostics))))
    (when d
      (save-excursion
        (goto-char (flymake-diagnostic-beg d))
        (kfp-test-see 'diagnostic
                      `((line . ,(1- (line-number-at-pos))) (col . ,(current-column))
                        ;; flymake puts the server's name before the message
                        (message . ,(replace-regexp-in-string
                                     "\\`kfp: " "" (flymake-diagnostic-text d)))
                        (severity . ,(if (eq (flymake-diagnostic-type d) 'eglot-error) 1 2)))))))
  (find-file (getenv "KFP_TEST_USE"))
  (eglot-ensure)
  (goto-char (point-min))
  (search-forward (getenv "KFP_TEST_HOVER_WORD"))
  (backward-char 1)
  (let ((hover (jsonrpc-request (eglot-current-server) :textDocument/hover
                                (eglot--TextDocumentPositionParams))))
    (kfp-test-see 'hover (plist-get (plist-get hover :contents) :value)))
  (goto-char (point-min))
  (search-forward (getenv "KFP_TEST_DEFINITION_WORD"))
  (backward-char 1)
  (let ((defs (xref-backend-definitions 'eglot (xref-backend-identifier-at-point 'eglot))))
    (when defs
      (kfp-test-see 'definition (xref-location-group (xref-item-location (car defs)))))))

(condition-case err
    (kfp-test-run)
  (error (kfp-test-see 'error (format "%S" err))))
(with-temp-file (getenv "KFP_TEST_OUT")
  (insert (json-encode kfp-test-seen)))
(kill-emacs 0)
