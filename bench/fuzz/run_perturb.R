# Rscript run_perturb.R FROM TO OUTFILE [TIMEOUT] [SHAPE]
#
# Fits of the data shapes of shapes.R (lcfit() without covariates, lcph()
# with), each in a forked child with a time limit. For every fit: its
# log-likelihood against the evaluator (eval.R); for a converged fit, the
# perturbation check of perturb.R (a small admissible step that rises by more
# than 1e-7 of the total weight is a false certificate); then predict(),
# residuals() and lcboot() on the fit, whose results must be finite where
# they are defined. One line per case.
args <- commandArgs(TRUE)
from <- as.integer(args[1]); to <- as.integer(args[2]); out <- args[3]
limit <- if (length(args) > 3) as.numeric(args[4]) else 120
only <- if (length(args) > 4) args[5] else NULL
here <- dirname(normalizePath(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))))
for (f in c("eval.R", "perturb.R", "shapes.R")) source(file.path(here, f))
suppressMessages({ library(tarvemix); library(survival) }); library(parallel)

fit_case <- function(a) {
  y <- shape_surv(a)
  if (ncol(a$x) == 0) {
    w <- a$weights
    f <- lcfit(y, weights = w)
    d <- f$dist
    p <- list(knots = d$knots, phi = d$logdens, ls = d$tail_slopes[["left"]], rs = d$tail_slopes[["right"]])
    list(fit = f, p = p, beta = numeric(), support = f$support)
  } else {
    dat <- data.frame(a$x); dat$y <- y
    f <- lcph(y ~ ., data = dat)
    b <- f$baseline
    p <- list(knots = b$knots, phi = b$logdens, ls = NA_real_,
              rs = if (length(b$tail)) -b$tail$rate else NA_real_)
    beta <- unname(coef(f)); beta[is.na(beta)] <- 0  # aliased columns: left out of the fit
    list(fit = f, p = p, beta = beta, support = c(0, Inf))
  }
}

lik_of <- function(a) {
  if (ncol(a$x) == 0) function(q, b) ev_loglik(pt_dens(q), a$left, a$right, a$weights)
  else function(q, b) ev_loglik_ph(pt_dens(q), b, a$x, a$left, a$right)
}

# predict / residuals / lcboot on the fit: problems as text
exercise_methods <- function(a, f) {
  prob <- character()
  ends <- c(a$left, a$right); ends <- ends[is.finite(ends)]
  tt <- sort(unique(c(ends, range(ends) * c(0.5, 2))))
  res <- tryCatch({
    if (ncol(a$x) == 0) {
      for (ty in c("survival", "cdf", "density")) {
        v <- unlist(predict(f, times = tt, type = ty, interval = "confidence"))
        if (any(is.nan(v))) prob <- c(prob, paste("predict", ty, "NaN"))
      }
      q <- unlist(predict(f, type = "quantile", p = c(0.01, 0.5, 0.99), se.fit = TRUE))
      if (any(is.nan(q))) prob <- c(prob, "quantile NaN")
    } else {
      for (ty in c("lp", "risk", "survival", "quantile")) {
        v <- if (ty %in% c("survival")) predict(f, type = ty, times = tt[1:min(5, length(tt))]) else predict(f, type = ty)
        vv <- unlist(if (is.list(v)) v[vapply(v, is.numeric, TRUE)] else v)
        if (any(is.nan(vv))) prob <- c(prob, paste("predict", ty, "NaN"))
      }
      for (ty in c("martingale", "coxsnell", "deviance")) {
        v <- residuals(f, type = ty)
        if (any(is.nan(v))) prob <- c(prob, paste("residuals", ty, "NaN"))
      }
    }
    # lcboot resamples weights as frequencies: whole weights only
    if (ncol(a$x) == 0 && any(a$weights != round(a$weights))) return(prob)
    bt <- lcboot(f, B = 4, seed = 1, times = tt[c(1, length(tt) %/% 2, length(tt))])
    bv <- unlist(bt[vapply(bt, is.numeric, TRUE)])
    if (any(is.nan(bv))) prob <- c(prob, "lcboot NaN")
    prob
  }, error = function(e) c(prob, paste("METHOD ERROR:", conditionMessage(e))))
  res
}

run_one <- function(a) {
  warn <- character()
  r <- withCallingHandlers(tryCatch(fit_case(a), error = function(e) conditionMessage(e)),
                           warning = function(w) { warn <<- c(warn, conditionMessage(w)); invokeRestart("muffleWarning") })
  if (is.character(r)) return(list(line = paste("FIT-ERROR:", r)))
  f <- r$fit; lik <- lik_of(a)
  W <- sum(a$weights)
  ll <- lik(r$p, r$beta)
  prob <- character()
  if (!isTRUE(abs(ll - f$loglik) <= 1e-7 * max(W, abs(ll)))) prob <- c(prob, sprintf("LOGLIK reported %.12g evaluator %.12g", f$loglik, ll))
  best <- NA; bestdir <- ""
  # right-censored PH data whose largest end is an event that no row
  # outlives, with a multiplier below 1 there, have no maximum: marked, and
  # their rises are not counted as false certificates
  nomax <- FALSE
  top <- max(c(a$left, a$right)[is.finite(c(a$left, a$right))])
  if (length(r$beta)) {
    at <- a$left == top & a$right == top
    nu <- exp(drop(a$x %*% r$beta))
    nomax <- any(at & nu < 1) && !any(a$left >= top & a$right > top)
  }
  if (nomax) prob <- c(prob, "NO-MAXIMUM-CASE")
  if (isTRUE(f$converged)) {
    ends <- c(a$left, a$right); ends <- ends[is.finite(ends)]
    spread <- diff(range(ends)); if (spread == 0) spread <- max(abs(ends[1]), 1e-300)
    bs <- if (length(r$beta)) pmax(apply(a$x, 2, sd), 1e-300)^-1 else numeric()
    bs[!is.finite(bs)] <- 1
    # lcph ties the right tail to the last segment where the largest end is
    # an exact time with a covariate other than 0 (one family with and
    # without covariates); where every event there has covariates 0 the
    # tail is free (or absent), as lcfit's
    # (TARVEMIX_PERTURB_TIE=any: the rule of builds before that, any event
    # at the largest end.)
    at_top <- a$left == top & a$right == top
    nonzero <- if (identical(Sys.getenv("TARVEMIX_PERTURB_TIE"), "any")) at_top
               else at_top & rowSums(a$x != 0) > 0
    tie <- ncol(a$x) > 0 && !is.na(r$p$rs) && length(r$p$knots) > 1 && any(nonzero)
    # A tied fit's knots stay at or below the largest end under the largest
    # time, but for the midpoint of the gap between them (the family of the
    # fit: closer to that time the likelihood may have no maximum)
    u <- sort(unique(ends))
    gap <- if (tie && length(u) > 1) {
      lo <- u[length(u) - 1]
      c(lo, top, 0.5 * (lo + top))
    }
    # A fit whose baseline ends at the largest time with its coefficients
    # restricted there (lcph's top_family "restricted") is checked in its
    # family: coefficients top_basis %*% gamma, gamma moved.
    coef_lik <- lik
    coef_at <- r$beta
    if (identical(f$top_family, "restricted")) {
      est <- !is.na(coef(f))
      basis <- matrix(0, length(est), ncol(f$top_basis))
      basis[est, ] <- f$top_basis
      coef_at <- if (ncol(basis)) qr.solve(basis, r$beta) else numeric()
      coef_lik <- function(q, g) lik(q, drop(basis %*% g))
      bs <- if (ncol(basis)) pmax(apply(a$x %*% basis, 2, sd), 1e-300)^-1 else numeric()
    }
    ck <- pt_check(r$p, coef_at, coef_lik, r$support, ends, spread, tol = 1e-7 * W, beta_scale = bs,
                   tie_right = tie, knot_gap = gap)
    best <- ck$best / W; bestdir <- ck$best_dir
    if (!is.null(ck$rises)) {
      # steps up to 1e-3 test the local certificate; a rise at h = 0.1 or in a
      # move to another shape is a higher point some way off
      local <- !ck$rises$big & ck$rises$h <= 1e-3
      sm <- ck$rises[local, ]
      bg <- ck$rises[!local, ]
      if (nomax) { sm <- sm[0, ]; bg <- bg[0, ] }
      if (nrow(sm)) prob <- c(prob, sprintf("RISE small %s h=%g by %.3g (%.3g W)", sm$dir[which.max(sm$rise)], sm$h[which.max(sm$rise)], max(sm$rise), max(sm$rise) / W))
      if (nrow(bg)) prob <- c(prob, sprintf("RISE off %s by %.3g (%.3g W)", bg$dir[which.max(bg$rise)], max(bg$rise), max(bg$rise) / W))
    }
  }
  prob <- c(prob, exercise_methods(a, f))
  list(line = sprintf("conv=%s status=%s K=%d ll=%.10g best/W=%.3g [%s] warn=%d | %s", f$converged, f$status,
                      length(r$p$knots), f$loglik, best, bestdir, length(warn), paste(prob, collapse = "; ")))
}

con <- file(out, "a")
for (s in from:to) {
  a <- shape_case(s, only)
  writeLines(paste("BEGIN", s, a$shape), con); flush(con)
  job <- mcparallel(run_one(a), silent = TRUE)
  res <- mccollect(job, wait = FALSE, timeout = limit)
  if (is.null(res)) {
    tools::pskill(job$pid, tools::SIGKILL); mccollect(job, wait = TRUE)
    line <- sprintf("TIMEOUT %gs", limit)
  } else {
    x <- res[[1]]
    line <- if (is.list(x) && !is.null(x$line)) x$line else paste("CHILD-DIED", paste(format(x), collapse = " "))
  }
  writeLines(sprintf("END %d %s cens=%s n=%d p=%d %s", s, a$shape, a$cens, length(a$left), ncol(a$x), line), con)
  flush(con)
}
close(con)
