# The benchmark cases: for each data size, time the peer(s) and our fit on
# the same data and measure how far the estimates agree.

seed_for <- function(case, n) as.integer(7919 * case + n)

# One empty result row; the cases fill what applies to them.
result_row <- function(case, data, n, peer) {
  data.frame(case = case, data = data, n = n, peer = peer,
             runs_peer = 0L, runs_ours = 0L, peer_sec = NA_real_, ours_sec = NA_real_,
             ratio = NA_real_,
             loglik_peer = NA_real_, loglik_ours = NA_real_, loglik_diff = NA_real_,
             max_cdf_diff = NA_real_,
             coef_peer_x1 = NA_real_, coef_ours_x1 = NA_real_,
             se_peer_x1 = NA_real_, se_ours_x1 = NA_real_,
             coef_peer_x2 = NA_real_, coef_ours_x2 = NA_real_,
             se_peer_x2 = NA_real_, se_ours_x2 = NA_real_,
             max_coef_diff_se = NA_real_, max_coef_diff_peer_se = NA_real_,
             note = "", stringsAsFactors = FALSE)
}

add_note <- function(row, ...) {
  msg <- paste0(...)
  row$note <- if (nzchar(row$note)) paste(row$note, msg, sep = "; ") else msg
  row
}

# Fills the timing columns of `row` from the timings of `peer` and `ours`
# (elements of time_alternating()'s result; `peer` may be NULL).
fill_times <- function(row, peer, ours, peer_name) {
  if (!is.null(peer)) {
    row$runs_peer <- length(peer$times)
    row$peer_sec <- peer$median
    if (!is.null(peer$error)) row <- add_note(row, peer_name, " failed: ", peer$error)
    if (isTRUE(peer$capped)) row <- add_note(row, peer_name, " runs capped by the time budget")
    for (w in peer$warnings) row <- add_note(row, peer_name, " warned: ", w)
  }
  row$runs_ours <- length(ours$times)
  row$ours_sec <- ours$median
  if (!is.null(ours$error)) row <- add_note(row, "tarvemix failed: ", ours$error)
  if (isTRUE(ours$capped)) row <- add_note(row, "tarvemix runs capped by the time budget")
  for (w in ours$warnings) row <- add_note(row, "tarvemix warned: ", w)
  row$ratio <- row$ours_sec / row$peer_sec
  row
}

# Runs `f` on the successful fit results, turning an error into a note.
agreement <- function(row, what, f) {
  tryCatch(f(row), error = function(e) add_note(row, what, " not computed: ", one_line(conditionMessage(e))))
}

# A list of contender functions; an unavailable peer is left out and its
# reason returned in attribute "missing".
contenders <- function(peers, ours) {
  keep <- list()
  missing <- list()
  for (name in names(peers)) {
    why <- unavailable(peers[[name]]$pkg, peers[[name]]$fun)
    if (is.null(why)) keep[[name]] <- peers[[name]]$run else missing[[name]] <- why
  }
  why_ours <- unavailable("tarvemix", ours$fun)
  if (is.null(why_ours)) keep$ours <- ours$run else missing$ours <- why_ours
  structure(keep, missing = missing)
}

# Runs one data size of a case: times every available contender, builds
# one row per peer, and lets `agree(row, peer_fit, our_fit, peer_name)`
# fill the agreement columns when both fits succeeded.
run_size <- function(case, data_label, n, peers, ours, config, agree) {
  cs <- contenders(peers, ours)
  missing <- attr(cs, "missing")
  timed <- if (length(cs)) time_alternating(cs, config$reps, config$budget) else list()
  lapply(names(peers), function(name) {
    row <- result_row(case, data_label, n, peers[[name]]$label)
    if (!is.null(missing[[name]])) row <- add_note(row, peers[[name]]$label, ": ", missing[[name]])
    if (!is.null(missing$ours)) row <- add_note(row, "tarvemix: ", missing$ours)
    peer_t <- timed[[name]]
    ours_t <- timed$ours
    if (!is.null(ours_t)) row <- fill_times(row, peer_t, ours_t, peers[[name]]$label)
    else if (!is.null(peer_t)) {
      row$runs_peer <- length(peer_t$times)
      row$peer_sec <- peer_t$median
      if (!is.null(peer_t$error)) row <- add_note(row, peers[[name]]$label, " failed: ", peer_t$error)
    }
    peer_fit <- if (!is.null(peer_t)) peer_t$result
    our_fit <- if (!is.null(ours_t)) ours_t$result
    agree(row, peer_fit, our_fit, name)
  })
}

## ---- the cases -------------------------------------------------------------

# Fills log-likelihoods (by ic_loglik for both fits) and the largest
# distance between the two distribution functions.
univariate_agreement <- function(left, right, peer_dist_of) {
  function(row, peer_fit, our_fit, name) {
    ours_d <- if (!is.null(our_fit)) dist_lcfit(our_fit)
    peer_d <- if (!is.null(peer_fit)) peer_dist_of(peer_fit)
    if (!is.null(ours_d)) row <- agreement(row, "our log-likelihood", function(row) {
      row$loglik_ours <- ic_loglik(left, right, ours_d$cdf, ours_d$density, ours_d$surv)
      row
    })
    if (!is.null(peer_d)) row <- agreement(row, "peer log-likelihood", function(row) {
      row$loglik_peer <- ic_loglik(left, right, peer_d$cdf, peer_d$density, peer_d$surv)
      row
    })
    row$loglik_diff <- row$loglik_ours - row$loglik_peer
    if (!is.null(ours_d) && !is.null(peer_d)) row <- agreement(row, "cdf difference", function(row) {
      pts <- c(left, right, knots_of(our_fit), knots_of(peer_fit))
      row$max_cdf_diff <- max_cdf_diff(ours_d$cdf, peer_d$cdf, pts)
      row
    })
    row
  }
}

case_exact <- function(config, say) {
  do.call(rbind, lapply(config$sizes$exact, function(n) {
    x <- sim_exact(n, seed_for(1, n))
    peers <- list(logcondens = list(pkg = "logcondens", fun = "logConDens",
                                    label = "logcondens::logConDens",
                                    run = function() fit_logcondens(x)))
    ours <- list(fun = "lcfit", run = function() fit_lcfit_exact(x))
    rows <- run_size(1L, "exact, normal", n, peers, ours, config,
                     univariate_agreement(x, x, dist_logcondens))
    show_rows(rows, say)
    do.call(rbind, rows)
  }))
}

case_censored <- function(config, say, sizes = config$sizes$censored) {
  do.call(rbind, lapply(sizes, function(n) {
    obs <- sim_censored(n, seed_for(2, n))
    peers <- list(logconcens = list(pkg = "logconcens", fun = "logcon",
                                    label = "logconcens::logConCens",
                                    run = function() fit_logcon(obs)))
    ours <- list(fun = "lcfit", run = function() fit_lcfit_censored(obs))
    kinds <- table(factor(censoring_kind(obs[, "left"], obs[, "right"]),
                          c("exact", "interval", "left", "right")))
    label <- paste0("censored Weibull (", paste(names(kinds), kinds, collapse = ", "), ")")
    agree <- univariate_agreement(obs[, "left"], obs[, "right"], dist_logcon)
    # logcon reports status 1 when its EM loop ended without meeting its
    # stopping rule.
    agree_status <- function(row, peer_fit, our_fit, name) {
      row <- agree(row, peer_fit, our_fit, name)
      if (!is.null(peer_fit) && !identical(as.numeric(peer_fit$status), 0))
        row <- add_note(row, "logConCens status ", peer_fit$status, " (not converged)")
      row
    }
    rows <- run_size(2L, label, n, peers, ours, config, agree_status)
    show_rows(rows, say)
    do.call(rbind, rows)
  }))
}

# Coefficients, standard errors and the largest coefficient difference in
# units of our standard error.
ph_agreement <- function(peer_se_of = function(fit, name) coef_se(fit)) {
  function(row, peer_fit, our_fit, name) {
    if (!is.null(our_fit)) row <- agreement(row, "our coefficients", function(row) {
      o <- coef_se(our_fit)
      row$coef_ours_x1 <- o$coef[["x1"]]; row$coef_ours_x2 <- o$coef[["x2"]]
      row$se_ours_x1 <- o$se[["x1"]]; row$se_ours_x2 <- o$se[["x2"]]
      row
    })
    if (!is.null(peer_fit)) row <- agreement(row, "peer coefficients", function(row) {
      p <- peer_se_of(peer_fit, name)
      row$coef_peer_x1 <- p$coef[["x1"]]; row$coef_peer_x2 <- p$coef[["x2"]]
      row$se_peer_x1 <- p$se[["x1"]]; row$se_peer_x2 <- p$se[["x2"]]
      if (!is.null(p$note)) row <- add_note(row, p$note)
      row
    })
    z <- abs(c(row$coef_ours_x1 - row$coef_peer_x1, row$coef_ours_x2 - row$coef_peer_x2)) /
      c(row$se_ours_x1, row$se_ours_x2)
    row$max_coef_diff_se <- if (all(is.na(z))) NA_real_ else max(z, na.rm = TRUE)
    zp <- abs(c(row$coef_ours_x1 - row$coef_peer_x1, row$coef_ours_x2 - row$coef_peer_x2)) /
      c(row$se_peer_x1, row$se_peer_x2)
    row$max_coef_diff_peer_se <- if (all(is.na(zp))) NA_real_ else max(zp, na.rm = TRUE)
    row
  }
}

case_ph_interval <- function(config, say, sizes = config$sizes$ph_interval) {
  do.call(rbind, lapply(sizes, function(n) {
    d <- sim_ph_interval(n, seed_for(3, n))
    peers <- list(
      ic_sp = list(pkg = "icenReg", fun = "ic_sp", label = "icenReg::ic_sp",
                   run = function() fit_ic_sp(d)),
      ic_par = list(pkg = "icenReg", fun = "ic_par", label = "icenReg::ic_par (Weibull)",
                    run = function() fit_ic_par(d)))
    ours <- list(fun = "lcph", run = function() fit_lcph_interval(d))
    # ic_sp gives standard errors only by bootstrap: fit once more with
    # bootstrap samples, outside the timed runs.
    peer_se <- function(fit, name) {
      if (name != "ic_sp") return(coef_se(fit))
      if (config$boot <= 0) {
        p <- coef_se(fit)
        p$note <- "ic_sp standard errors skipped (no bootstrap)"
        return(p)
      }
      t <- system.time(b <- quietly(fit_ic_sp(d, bs_samples = config$boot)))[["elapsed"]]
      p <- coef_se(b)
      p$coef <- coef_se(fit)$coef
      p$note <- sprintf("ic_sp standard errors from %d bootstrap samples (%.1f s)", config$boot, t)
      p
    }
    kinds <- table(factor(censoring_kind(d$left, d$right), c("interval", "left", "right")))
    label <- paste0("PH, interval-censored (", paste(names(kinds), kinds, collapse = ", "), ")")
    rows <- run_size(3L, label, n, peers, ours, config, ph_agreement(peer_se))
    show_rows(rows, say)
    do.call(rbind, rows)
  }))
}

case_ph_exact <- function(config, say) {
  do.call(rbind, lapply(config$sizes$ph_exact, function(n) {
    d <- sim_ph_exact(n, seed_for(4, n))
    peers <- list(coxph = list(pkg = "survival", fun = "coxph", label = "survival::coxph",
                               run = function() fit_coxph(d)))
    ours <- list(fun = "lcph", run = function() fit_lcph_exact(d))
    rows <- run_size(4L, "PH, exact uncensored times", n, peers, ours, config, ph_agreement())
    show_rows(rows, say)
    do.call(rbind, rows)
  }))
}

# `checkpoint(rows)` is called after every case with the rows so far, so an
# interrupted run still leaves its figures on disk.
run_cases <- function(config, say, checkpoint = function(rows) NULL) {
  runners <- list(`1` = case_exact, `2` = case_censored, `3` = case_ph_interval,
                  `4` = case_ph_exact)
  titles <- c(`1` = "case 1: exact univariate, lcfit vs logcondens::logConDens",
              `2` = "case 2: censored univariate, lcfit vs logconcens::logConCens",
              `3` = "case 3: interval-censored PH, lcph vs icenReg::ic_sp / ic_par",
              `4` = "case 4: exact PH, lcph vs survival::coxph")
  out <- list()
  for (k in intersect(names(runners), as.character(config$cases))) {
    say("\n", titles[[k]])
    out[[k]] <- runners[[k]](config, say)
    checkpoint(do.call(rbind, out))
  }
  if (length(out)) do.call(rbind, out) else NULL
}

## ---- case 5: scaling of our fits ------------------------------------------

# Our median time per size for cases 2 and 3, reusing the case rows where
# they hold the size and timing our fit alone on the same data otherwise.
run_scaling <- function(config, rows, say) {
  say("\ncase 5: scaling of our time with n")
  plans <- list(
    list(case = 2L, label = "lcfit, censored univariate", sizes = config$sizes$scale_censored,
         data = function(n) sim_censored(n, seed_for(2, n)),
         fit = function(obs) fit_lcfit_censored(obs), fun = "lcfit"),
    list(case = 3L, label = "lcph, interval-censored PH", sizes = config$sizes$scale_ph,
         data = function(n) sim_ph_interval(n, seed_for(3, n)),
         fit = function(d) fit_lcph_interval(d), fun = "lcph"))
  do.call(rbind, lapply(plans, function(p) {
    why <- unavailable("tarvemix", p$fun)
    per_size <- do.call(rbind, lapply(p$sizes, function(n) {
      known <- if (!is.null(rows)) rows[rows$case == p$case & rows$n == n & rows$runs_ours > 0, ]
      if (!is.null(known) && nrow(known)) {
        return(data.frame(n = n, ours_sec = known$ours_sec[1], runs = known$runs_ours[1],
                          note = "from the case rows", stringsAsFactors = FALSE))
      }
      if (!is.null(why)) return(data.frame(n = n, ours_sec = NA_real_, runs = 0L,
                                           note = paste("tarvemix:", why), stringsAsFactors = FALSE))
      dat <- p$data(n)
      t <- time_alternating(list(ours = function() p$fit(dat)), config$reps, config$budget)$ours
      data.frame(n = n, ours_sec = t$median, runs = length(t$times),
                 note = if (is.null(t$error)) "" else paste("tarvemix failed:", t$error),
                 stringsAsFactors = FALSE)
    }))
    s <- loglog_slope(per_size$n, per_size$ours_sec)
    out <- data.frame(case = p$case, fit = p$label, per_size,
                      slope = s[["slope"]], slope_se = s[["se"]], stringsAsFactors = FALSE)
    say(sprintf("  %s: slope of log time on log n = %s (n = %s)", p$label,
                format_num(s[["slope"]], 3), paste(per_size$n, collapse = ", ")))
    for (i in seq_len(nrow(per_size)))
      say(sprintf("    n = %6d  ours %s s  %s", per_size$n[i], format_num(per_size$ours_sec[i], 3),
                  per_size$note[i]))
    out
  }))
}
