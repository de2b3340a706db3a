# Random well-formed calls of the Newton entry: every censoring kind,
# 0-3 covariates, tiny n, ties, scales, weights 0, candidates at the edges.
gen_case <- function(seed) {
  set.seed(seed)
  n <- sample(c(1, 2, 3, 4, 6, 10, 25, 60, 150, 400), 1,
              prob = c(2, 2, 2, 1, 1, 2, 2, 2, 1.5, 0.7))
  scale <- 10^runif(1, -8, 8) * (runif(1) < 0.6) + (runif(1) < 0.4) * 1
  if (scale == 0) scale <- 1
  kind <- sample(c("exact", "right", "left", "interval", "mixed", "status", "allsame",
                   "rounded"), 1)
  positive <- runif(1) < 0.6 || kind %in% c("status")
  t <- switch(sample(3, 1), rweibull(n, runif(1, 0.5, 3), 1), rexp(n), abs(rnorm(n, 1)))
  if (!positive) t <- t - runif(1, 0, 2)
  t <- t * scale
  shift <- if (runif(1) < 0.15) sample(c(1, -1), 1) * scale * 10^runif(1, 0, 4) else 0
  if (positive) shift <- abs(shift)
  t <- t + shift
  left <- right <- t
  if (kind == "allsame") { left[] <- right[] <- t[1] ; if (runif(1) < 0.5 && n > 1) right[-1] <- right[-1] + scale }
  if (kind == "rounded") { left <- right <- round(t / scale, 1) * scale }
  cens <- function(i, how) {
    w <- rexp(length(i)) * scale * runif(1, 0.1, 1)
    if (how == "right") { right[i] <<- Inf }
    if (how == "left") { left[i] <<- -Inf }
    if (how == "interval") { a <- t[i] - runif(length(i)) * w; left[i] <<- a; right[i] <<- a + w }
  }
  if (kind == "right") cens(which(runif(n) < 0.5), "right")
  if (kind == "left") cens(which(runif(n) < 0.5), "left")
  if (kind == "interval") cens(seq_len(n), "interval")
  if (kind == "mixed") {
    u <- runif(n)
    cens(which(u < 0.25), "right"); cens(which(u > 0.25 & u < 0.45), "left")
    cens(which(u > 0.45 & u < 0.8), "interval")
  }
  if (kind == "status") {
    c0 <- rexp(n) * scale + shift
    obs <- t <= c0
    left <- ifelse(obs, 0, c0); right <- ifelse(obs, c0, Inf)
    if (runif(1) < 0.5) left[obs] <- -Inf
  }
  if (runif(1) < 0.2) {  # ties by rounding of finite ends
    q <- scale * 0.5
    left <- ifelse(is.finite(left), floor(left / q) * q, left)
    right <- ifelse(is.finite(right), pmax(ceiling(right / q) * q, left), right)
  }
  w <- switch(sample(4, 1), rep(1, n), rexp(n), sample(0:3, n, TRUE), rep(runif(1, 1e-3, 1e3), n))
  p <- if (runif(1) < 0.45) 0L else sample(1:3, 1)
  x <- matrix(0, n, p)
  if (p) {
    for (j in seq_len(p)) {
      x[, j] <- switch(sample(6, 1), rnorm(n), rbinom(n, 1, 0.5), rep(1, n),
                       rnorm(n) * 10^runif(1, -6, 6), x[, max(1, j - 1)], rnorm(n, 1e4))
    }
    w <- rep(1, n)
  }
  # support: PH fits use (0, Inf)
  fin <- c(left[is.finite(left)], right[is.finite(right)])
  lo <- if (length(fin)) min(fin) else 0; hi <- if (length(fin)) max(fin) else 1
  support <- if (p) c(0, Inf) else switch(sample(5, 1), c(-Inf, Inf), c(min(0, lo), Inf),
                     c(-Inf, hi + runif(1) * scale), c(lo - runif(1) * scale, hi + runif(1) * scale),
                     c(lo, hi))
  if (p && !positive) { # PH needs support from 0: shift
    m <- min(fin, 0)
    left <- left - m; right <- right - m
  }
  if (support[1] > -Inf) { left[is.finite(left)] <- pmax(left[is.finite(left)], support[1]) }
  if (support[2] < Inf) { right[is.finite(right)] <- pmin(right[is.finite(right)], support[2]) }
  left <- pmin(left, right)
  ex <- left == right
  cand <- numeric()
  fin <- c(left[is.finite(left)], right[is.finite(right)])
  if (runif(1) < 0.4 && length(fin)) {
    a <- if (is.finite(support[1])) support[1] else min(fin) - scale
    b <- if (is.finite(support[2])) support[2] else max(fin) + scale
    if (b > a) {
      cand <- switch(sample(3, 1), runif(sample(1:50, 1), a, b), c(a, b), c(a, (a + b) / 2, b))
      cand <- sort(unique(cand))
    }
  }
  ctl <- list()
  if (runif(1) < 0.3) ctl$max_iter <- sample(c(1, 2, 5, 50, 500), 1)
  if (runif(1) < 0.2) ctl$tol_grad <- 10^runif(1, -14, -1)
  if (runif(1) < 0.2) ctl$tol_add <- 10^runif(1, -14, -1)
  if (runif(1) < 0.2) ctl$max_refine <- sample(c(0, 1, 5, 50), 1)
  list(left = as.double(left), right = as.double(right), weights = as.double(w), x = x,
       support = as.double(support), candidates = as.double(cand), control = ctl,
       kind = kind, seed = seed)
}

call_case <- function(a) {
  .Call(tarvemix:::C_lc_newton_fit, a$left, a$right, a$weights, a$x, a$support,
        a$candidates, a$control)
}

# Checks of one result against the contract and the independent evaluator.
# Returns a character vector of problems.
check_result <- function(a, r, gain_check = FALSE) {
  prob <- character()
  add <- function(...) prob <<- c(prob, paste0(...))
  if (is.null(r)) return("NULL")
  need <- c("knots", "logdens", "left_slope", "right_slope", "coefficients", "loglik",
            "hessian", "iterations", "converged", "status", "max_gain", "grad_norm")
  miss <- setdiff(need, names(r)); if (length(miss)) return(paste("missing", miss))
  K <- length(r$knots); p <- ncol(a$x)
  if (K < 1) return("no knots")
  if (any(!is.finite(r$knots))) add("knots not finite")
  if (K > 1 && any(diff(r$knots) <= 0)) add("knots not increasing")
  if (length(r$logdens) != K) add("logdens length")
  if (any(!is.finite(r$logdens))) add("logdens not finite")
  if (length(r$coefficients) != p) add("coef length")
  if (any(!is.finite(r$coefficients))) add("coef not finite")
  if (!is.finite(r$loglik)) add("loglik not finite: ", r$loglik)
  if (!is.finite(r$max_gain)) add("max_gain not finite: ", r$max_gain)
  if (!is.finite(r$grad_norm)) add("grad_norm not finite: ", r$grad_norm)
  if (r$knots[1] < a$support[1] || r$knots[K] > a$support[2]) add("knot outside support")
  if (!is.na(r$left_slope) && is.finite(a$support[1])) add("left tail with finite lower bound")
  if (!is.na(r$right_slope) && is.finite(a$support[2])) add("right tail with finite upper bound")
  if (!is.na(r$left_slope) && !(r$left_slope > 0)) add("left slope not > 0: ", r$left_slope)
  if (!is.na(r$right_slope) && !(r$right_slope < 0)) add("right slope not < 0: ", r$right_slope)
  if (K == 1 && is.na(r$left_slope) && is.na(r$right_slope)) add("one knot, no tails")
  tf <- if (!is.null(r$tail_free)) r$tail_free else c(!is.na(r$left_slope), !is.na(r$right_slope))
  m <- p + K + sum(tf)
  if (!identical(dim(r$hessian), c(as.integer(m), as.integer(m)))) add("hessian dim ", paste(dim(r$hessian), collapse = "x"), " want ", m)
  else if (any(!is.finite(r$hessian))) add("hessian not finite")
  else if (max(abs(r$hessian - t(r$hessian))) > 1e-6 * max(1, abs(r$hessian))) add("hessian asymmetric")
  if (K > 2) {
    s <- diff(r$logdens) / diff(r$knots)
    if (any(diff(s) > 1e-7 * pmax(1, abs(s[-1])))) add("not concave")
  }
  if (length(prob)) return(prob)
  if (!is.na(r$left_slope) && K > 1 && r$left_slope < (r$logdens[2] - r$logdens[1]) / (r$knots[2] - r$knots[1]) - 1e-7 * max(1, abs(r$left_slope))) add("left tail slope below first segment")
  if (!is.na(r$right_slope) && K > 1 && r$right_slope > (r$logdens[K] - r$logdens[K - 1]) / (r$knots[K] - r$knots[K - 1]) + 1e-7 * max(1, abs(r$right_slope))) add("right tail slope above last segment")
  d <- tryCatch(ev_from_res(r), error = function(e) NULL)
  if (is.null(d)) return(c(prob, "evaluator failed on result"))
  mass <- sum(ev_pieces(ev_dens(r$knots, r$logdens, r$left_slope, r$right_slope)))
  # the unnormalised mass of the reported logdens must be 1
  seg <- ev_dens(r$knots, r$logdens, r$left_slope, r$right_slope)
  Z <- exp(r$logdens[1] - seg$phi[1])
  if (abs(Z - 1) > 1e-8) add("mass not 1: ", format(Z, digits = 12))
  W <- sum(a$weights)
  ll <- if (p) ev_loglik_ph(d, r$coefficients, a$x, a$left, a$right, a$weights)
        else ev_loglik(d, a$left, a$right, a$weights)
  if (!isTRUE(abs(ll - r$loglik) <= 1e-7 * max(1, abs(ll)))) add("loglik mismatch: reported ", format(r$loglik, digits = 12), " evaluator ", format(ll, digits = 12))
  tolg <- if (!is.null(a$control$tol_grad)) a$control$tol_grad else 1e-8
  tola <- if (!is.null(a$control$tol_add)) a$control$tol_add else 1e-7
  if (isTRUE(r$converged)) {
    if (r$max_gain > tola * W * (1 + 1e-9)) add("converged but max_gain ", r$max_gain, " > ", tola * W)
    if (r$grad_norm > tolg * W * (1 + 1e-9)) add("converged but grad_norm ", r$grad_norm, " > ", tolg * W)
  }
  prob
}
