# Console table, CSV files and the Markdown summary of a benchmark run.

`%||%` <- function(a, b) if (is.null(a) || !length(a) || is.na(a[1])) b else a

format_num <- function(x, digits = 3) {
  ifelse(is.na(x), "NA", formatC(signif(x, digits), digits = digits, format = "fg", flag = "#"))
}
format_sci <- function(x) ifelse(is.na(x), "NA", formatC(x, digits = 2, format = "e"))

# Prints each finished row as soon as it is measured.
show_rows <- function(rows, say) {
  for (row in rows) {
    say(sprintf("  n = %6d  %-28s peer %s s  ours %s s  ratio %s  %s",
                row$n, row$peer, format_num(row$peer_sec), format_num(row$ours_sec),
                format_num(row$ratio), agreement_text(row)))
    if (nzchar(row$note)) say("      note: ", row$note)
  }
}

agreement_text <- function(row) {
  if (row$case %in% c(1L, 2L)) {
    sprintf("loglik ours - peer %s, max |F_ours - F_peer| %s",
            format_sci(row$loglik_diff), format_sci(row$max_cdf_diff))
  } else {
    sprintf("coef diff x1 %s x2 %s (max %s of our SE, %s of the peer's)",
            format_sci(row$coef_ours_x1 - row$coef_peer_x1),
            format_sci(row$coef_ours_x2 - row$coef_peer_x2),
            format_num(row$max_coef_diff_se), format_num(row$max_coef_diff_peer_se))
  }
}

md_table <- function(df) {
  head <- paste0("| ", paste(names(df), collapse = " | "), " |")
  rule <- paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|")
  body <- apply(df, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |"))
  c(head, rule, body)
}

case_table <- function(rows, case) {
  r <- rows[rows$case == case, , drop = FALSE]
  if (!nrow(r)) return(NULL)
  base <- data.frame(n = format(r$n, scientific = FALSE, big.mark = ","), peer = r$peer, runs = paste0(r$runs_peer, "/", r$runs_ours),
                     `peer s` = format_num(r$peer_sec), `ours s` = format_num(r$ours_sec),
                     `ours/peer` = format_num(r$ratio), check.names = FALSE)
  extra <- if (case %in% c(1L, 2L)) {
    data.frame(`loglik peer` = format_num(r$loglik_peer, 8),
               `loglik ours` = format_num(r$loglik_ours, 8),
               `ours - peer` = format_sci(r$loglik_diff),
               `max abs F diff` = format_sci(r$max_cdf_diff), check.names = FALSE)
  } else {
    data.frame(`x1 peer (SE)` = paste0(format_num(r$coef_peer_x1, 4), " (", format_num(r$se_peer_x1, 3), ")"),
               `x1 ours (SE)` = paste0(format_num(r$coef_ours_x1, 4), " (", format_num(r$se_ours_x1, 3), ")"),
               `x2 peer (SE)` = paste0(format_num(r$coef_peer_x2, 4), " (", format_num(r$se_peer_x2, 3), ")"),
               `x2 ours (SE)` = paste0(format_num(r$coef_ours_x2, 4), " (", format_num(r$se_ours_x2, 3), ")"),
               `max diff / our SE` = format_num(r$max_coef_diff_se),
               `max diff / peer SE` = format_num(r$max_coef_diff_peer_se), check.names = FALSE)
  }
  t <- cbind(base, extra, note = ifelse(nzchar(r$note), r$note, ""))
  c(md_table(t), "")
}

write_results <- function(rows, scaling, config, elapsed, say, partial = FALSE) {
  dir.create(config$out, showWarnings = FALSE, recursive = TRUE)
  mode <- if (config$quick) "quick" else "full"
  cases_csv <- file.path(config$out, paste0("cases-", mode, ".csv"))
  scaling_csv <- file.path(config$out, paste0("scaling-", mode, ".csv"))
  summary_md <- file.path(config$out, paste0("summary-", mode, ".md"))
  if (!is.null(rows)) utils::write.csv(rows, cases_csv, row.names = FALSE)
  if (!is.null(scaling)) utils::write.csv(scaling, scaling_csv, row.names = FALSE)

  versions <- vapply(c("tarvemix", "logcondens", "logconcens", "icenReg", "survival"),
                     function(p) if (has_package(p)) as.character(utils::packageVersion(p)) else "not installed",
                     character(1))
  titles <- c(`1` = "Case 1: exact data, `lcfit` vs `logcondens::logConDens`",
              `2` = "Case 2: censored data (exact, interval, left, right), `lcfit` vs `logconcens::logConCens`",
              `3` = "Case 3: interval-censored proportional hazards, `lcph` vs `icenReg::ic_sp` and `icenReg::ic_par` (Weibull)",
              `4` = "Case 4: exact proportional hazards, `lcph` vs `survival::coxph`")
  md <- c(
    paste0("# tarvemix benchmarks (", mode, " run)"), "",
    if (partial) c("**Partial results: the run was still going when this was written.**", ""),
    paste0("Run on ", format(Sys.time(), "%Y-%m-%d %H:%M"), ", ", R.version.string, ", ",
           parallel::detectCores(), " cores; took ", format_num(elapsed / 60, 3), " minutes."),
    paste0("Versions: ", paste(names(versions), versions, sep = " ", collapse = ", "), "."),
    paste0("Source tree: commit ", config$commit %||% "unknown", "."),
    if (is.finite(config$budget)) paste0("Row time budget: a contender stops repeating once its runs in a row took ",
                                         config$budget, " s (TARVEMIX_BENCH_ROW_BUDGET)."),
    paste0("Times are medians of up to ", config$reps,
           " alternating runs in one R process on the same data (runs column: peer/ours); ",
           "`ours/peer` above 1 means tarvemix is slower. ",
           "Log-likelihoods of both fits are computed by one function (bench/loglik.R) on the same data."),
    "")
  for (k in intersect(names(titles), as.character(unique(rows$case)))) {
    md <- c(md, paste0("## ", titles[[k]]), "", case_table(rows, as.integer(k)))
  }
  if (!is.null(scaling)) {
    md <- c(md, "## Case 5: scaling of our time with n", "")
    for (cs in unique(scaling$case)) {
      s <- scaling[scaling$case == cs, ]
      md <- c(md, paste0("**", s$fit[1], "**: slope of log time on log n = ",
                         format_num(s$slope[1], 3), " (SE ", format_num(s$slope_se[1], 2), ")"), "",
              md_table(data.frame(n = format(s$n, scientific = FALSE, big.mark = ","), `ours s` = format_num(s$ours_sec), runs = s$runs,
                                  note = s$note, check.names = FALSE)), "")
    }
  }
  md <- c(md, "## Reproduce", "",
          "```",
          paste0(if (config$quick) "TARVEMIX_BENCH_QUICK=1 ",
                 if (is.finite(config$budget)) paste0("TARVEMIX_BENCH_ROW_BUDGET=", config$budget, " "),
                 "make bench"),
          "```", "",
          "Settings: see the header of bench/run.R (`TARVEMIX_BENCH_REPS`, `TARVEMIX_BENCH_BOOT`, ...).")
  writeLines(md, summary_md)
  say("\nwrote ", cases_csv, if (!is.null(scaling)) paste0(", ", scaling_csv), ", ", summary_md)
  say(sprintf("benchmark run took %.1f minutes", elapsed / 60))
}
